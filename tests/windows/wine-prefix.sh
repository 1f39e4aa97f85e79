#!/usr/bin/env bash
# Makes the wine prefix ready (made, or updated to this wine) before programs run under it, and
# waits until its server has ended, so that they all start on a finished prefix. Wine's own words
# are shown when that fails; a server left by an earlier run is stopped and the start is tried
# once more, with wine's errors printed.
set -uo pipefail
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
log=$(mktemp "${TMPDIR:-/tmp}/tarmina-wineboot.XXXXXX")
trap 'rm -f "$log"' EXIT
for debug in -all -all,err+all; do
  WINEDEBUG=$debug wine wineboot --init </dev/null >"$log" 2>&1
  status=$?
  if [ $status = 0 ] && wineserver -w; then
    exit 0
  fi
  echo "wine wineboot --init failed (exit $status, WINEDEBUG=$debug), in ${WINEPREFIX:-$HOME/.wine}:"
  cat "$log"
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
done
exit 1

#!/usr/bin/env bash
# Runs a Windows test program of the build under wine, with no display: CTest's emulator on
# Windows builds. Wine loses a Qt Test program's standard output, so the report comes through a
# file; the exit code is the program's (for Qt Test, the count of failures).
#
# TARMINA_WINE_DLLS: the Unix directories of the DLLs the program needs (Qt's, mingw's runtime),
# separated by ':'. With --plain first, the program is no Qt Test and is run as it is.
set -uo pipefail
plain=false
if [ "${1:-}" = --plain ]; then
  plain=true
  shift
fi
program=$1
shift
report=$(mktemp "${TMPDIR:-/tmp}/tarmina-wine.XXXXXX")
trap 'rm -f "$report"' EXIT
winepath=""
IFS=: read -ra dirs <<<"${TARMINA_WINE_DLLS:-}"
for dir in "${dirs[@]}"; do
  winepath+="${winepath:+;}Z:${dir//\//\\}"
done
# Wine hands a program no QT_ variable of its own environment; WINE-prefixed ones reach it
# without the prefix.
export WINEPATH="$winepath" WINEDEBUG="${WINEDEBUG:--all}" WINEQT_QPA_PLATFORM=offscreen
# Wine's menu builder stays off: nothing a test does may reach the developer's Linux menu.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
while IFS= read -r name; do
  export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
# As root, a helper mounts the volumes the tests ask for (a small or read-only tmpfs, the tests'
# FUSE file system built for Linux: TARMINA_NATIVE_TEST_FS), which a Windows program cannot.
spool=""
if [ "$(id -u)" = 0 ] && command -v mount >/dev/null; then
  spool=$(mktemp -d "${TMPDIR:-/tmp}/tarmina-mounts.XXXXXX")
  "$(dirname "$0")/mounter.sh" "$spool" $$ "${TARMINA_NATIVE_TEST_FS:-}" &
  mounter=$!
  export TARMINA_MOUNT_SPOOL="Z:${spool//\//\\}"
  trap 'kill $mounter 2>/dev/null; wait $mounter 2>/dev/null; rm -rf "$report" "$spool"' EXIT
fi
if $plain; then
  wine "$program" "$@"
  exit $?
fi
wine "$program" "$@" -o "$report,txt"
status=$?
cat "$report"
exit $status

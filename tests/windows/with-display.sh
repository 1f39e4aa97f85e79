#!/usr/bin/env bash
# Runs a command (wine-run.sh and a program) on an X server of its own, with Qt's Windows
# platform: for the tests of the system's own dialogs, which need a display. Wine's desktop
# process takes the display of the program that starts it, so the wine server is stopped before
# and after: such a test runs alone.
set -uo pipefail
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (Debian's xvfb)"; exit 77; }
here=$(mktemp -d)
server=""
cleanup() { wineserver -k 2>/dev/null; [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$here"; }
trap cleanup EXIT
wineserver -k 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$here/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$here/display" ] && break; sleep 0.1; done
[ -s "$here/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$here/display") QT_QPA_PLATFORM=windows
"$@"

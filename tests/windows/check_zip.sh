#!/usr/bin/env bash
# The zip, unpacked into an empty directory, is all the program needs: under wine, with no
# WINEPATH and no Qt anywhere it could find, it prints its version, and its window comes up on
# an X server.
set -euo pipefail
zip=$1
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (Debian's xvfb)"; exit 77; }
command -v xwininfo >/dev/null || { echo "SKIP: xwininfo is not installed (Debian's x11-utils)"; exit 77; }
here=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$here"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset WINEPATH
export WINEDEBUG=-all
(cd "$here" && unzip -q "$zip")
exe=$(echo "$here"/tarmina-*/tarmina.exe)
[ -e "$exe" ] || fail "no tarmina.exe in $zip"

# Wine's desktop process takes the display of the program that starts it: none is left running.
wineserver -k 2>/dev/null || true
# The server chooses a free display and says which once it is ready.
number="$here/display"
Xvfb -displayfd 3 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
display=:$(head -n1 "$number")
export DISPLAY=$display

version=$(wine "$exe" --version </dev/null 2>/dev/null | tr -d '\r')
echo "--version: $version"
[[ $version == "Тармина "[0-9]* ]] || fail "--version printed '$version'"

wine "$exe" </dev/null >/dev/null 2>&1 &
program=$!
for _ in $(seq 300); do
  tree=$(xwininfo -display "$display" -root -tree 2>/dev/null || true)
  grep -q 'Vrel' <<<"$tree" && break
  sleep 0.2
done
shown=$(xwininfo -display "$display" -root -tree 2>/dev/null | grep 'Vrel' || true)
kill "$program" 2>/dev/null || true
wineserver -k 2>/dev/null || true
[ -n "$shown" ] || fail "the main window did not come up"
echo "the window came up: $shown"

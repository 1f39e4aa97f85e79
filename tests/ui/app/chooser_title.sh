#!/usr/bin/env bash
# On a real X server the chooser's title bar stays blank: it shows no caption, not even the
# program's name, which Qt puts in place of an empty title.
set -euo pipefail
helper=$1
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (Debian's xvfb)"; exit 77; }
command -v xprop >/dev/null || { echo "SKIP: xprop is not installed (Debian's x11-utils)"; exit 77; }
# The server chooses a free display and says which once it is ready: tests run side by side.
number=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$number"' EXIT
for _ in $(seq 100); do
  [ -s "$number" ] && break
  sleep 0.1
done
display=:$(head -n1 "$number")
coproc chooser { DISPLAY=$display QT_QPA_PLATFORM=xcb "$helper"; }
read -r window <&"${chooser[0]}"
names=$(xprop -display "$display" -id "$window" WM_NAME _NET_WM_NAME)
exec {chooser[1]}>&-
fail() { echo "FAIL: $*"; exit 1; }
wait "$chooser_PID" || fail "the chooser program failed"
echo "$names"
for name in WM_NAME _NET_WM_NAME; do
  grep -q "^$name([A-Z0-9_]*) = \" \"\$" <<<"$names" || fail "$name is not blank"
done
grep -qi 'tarmina' <<<"$names" && fail "the title shows the program's name"
echo "the chooser's title bar is blank"

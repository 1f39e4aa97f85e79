#!/usr/bin/env bash
# On a real X server the main window carries the program's icon, for the window list and Alt+Tab;
# the chooser's title bar stays blank: it shows no caption, not even the program's name, which Qt
# puts in place of an empty title.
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
coproc windows { DISPLAY=$display QT_QPA_PLATFORM=xcb "$helper"; }
read -r main <&"${windows[0]}"
read -r window <&"${windows[0]}"
# The whole answer first: a reader that stops early would kill xprop mid-icon (SIGPIPE).
icon=$(xprop -display "$display" -id "$main" _NET_WM_ICON)
icon=${icon%%$'\n'*}
names=$(xprop -display "$display" -id "$window" WM_NAME _NET_WM_NAME)
exec {windows[1]}>&-
fail() { echo "FAIL: $*"; exit 1; }
wait "$windows_PID" || fail "the windows' program failed"
echo "$icon"
grep -q '^_NET_WM_ICON(CARDINAL) =[[:space:]]*Icon (48 x 48):' <<<"$icon" || fail "the main window has no icon"
echo "$names"
for name in WM_NAME _NET_WM_NAME; do
  grep -q "^$name([A-Z0-9_]*) = \" \"\$" <<<"$names" || fail "$name is not blank"
done
grep -qi 'tarmina' <<<"$names" && fail "the title shows the program's name"
echo "the chooser's title bar is blank"

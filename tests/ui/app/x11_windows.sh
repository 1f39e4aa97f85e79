#!/usr/bin/env bash
# On a real X server: the main window carries the program's icon, for the window list and Alt+Tab,
# and the class by which the desktop finds its entry (the entry's StartupWMClass), and Qt was given
# the entry's id (Wayland's app id); the chooser's title bar stays blank: it shows no caption, not
# even the program's name, which Qt puts in place of an empty title. A job that ends while another
# window is active asks the window manager for the user's attention (the state that task lists show
# as a flashing button); one that ends in front does not.
set -euo pipefail
helper=$1
entry=$2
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
fail() { echo "FAIL: $*"; exit 1; }
coproc windows { DISPLAY=$display QT_QPA_PLATFORM=xcb "$helper"; }
read -r main <&"${windows[0]}"
read -r window <&"${windows[0]}"
read -r desktop_file <&"${windows[0]}"
# The whole answer first: a reader that stops early would kill xprop mid-icon (SIGPIPE).
icon=$(xprop -display "$display" -id "$main" _NET_WM_ICON)
icon=${icon%%$'\n'*}
class=$(xprop -display "$display" -id "$main" WM_CLASS)
names=$(xprop -display "$display" -id "$window" WM_NAME _NET_WM_NAME)

read -r in_front <&"${windows[0]}" || fail "the helper ended before the first end box"
read -r behind <&"${windows[0]}" || fail "the helper ended before the second end box"
exec {windows[1]}>&-
wait "$windows_PID" || fail "the windows' program failed"

echo "$icon"
grep -q '^_NET_WM_ICON(CARDINAL) =[[:space:]]*Icon (48 x 48):' <<<"$icon" || fail "the main window has no icon"
echo "$class"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
grep -q "= \"[^\"]*\", \"$wm_class\"\$" <<<"$class" || fail "the window's class is not the entry's $wm_class"
echo "desktop file name: $desktop_file"
[ "$desktop_file" = "$(basename "$entry" .desktop)" ] || fail "Qt's desktop file name is not the entry's id"
echo "$names"
for name in WM_NAME _NET_WM_NAME; do
  grep -q "^$name([A-Z0-9_]*) = \" \"\$" <<<"$names" || fail "$name is not blank"
done
grep -qi 'tarmina' <<<"$names" && fail "the title shows the program's name"
echo "the chooser's title bar is blank"
echo "a job ended in front: $in_front; behind another window: $behind"
[ "$in_front" = "attention no" ] || fail "a job that ended in front asked for attention"
[ "$behind" = "attention yes" ] || fail "a job that ended behind another window did not ask for attention"

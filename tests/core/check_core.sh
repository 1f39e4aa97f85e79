#!/usr/bin/env bash
# The core links Qt Core alone: no file under src/core includes a header of Qt Gui or Widgets
# (the core's include path reaches neither the window's headers nor those two modules' own, but
# a <QtWidgets/...> name would still be found), and a core test loads neither library.
set -euo pipefail
core=$1
test_binary=$2
fail() { echo "FAIL: $*"; exit 1; }
if found=$(grep -rnE '#[[:space:]]*include[[:space:]]*[<"](Qt(Gui|Widgets|OpenGL|Svg)(/|>|"))' "$core"); then
  fail "the core includes a window header: $found"
fi
command -v ldd >/dev/null || { echo "SKIP: no ldd"; exit 77; }
libraries=$(ldd "$test_binary")
grep -q 'libQt6Core' <<<"$libraries" || fail "no Qt Core in $(basename "$test_binary")?"
if grep -E 'libQt6(Gui|Widgets)' <<<"$libraries"; then
  fail "$(basename "$test_binary") loads Qt Gui or Widgets"
fi
echo "the core includes and loads Qt Core alone"

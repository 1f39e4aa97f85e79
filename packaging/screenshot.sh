#!/usr/bin/env bash
# Takes the README's picture of the main window under a virtual X server.
# Usage: packaging/screenshot.sh BUILD_DIR OUTPUT.png   (needs the xvfb package)
set -euo pipefail
build=${1:-build}
output=${2:-docs/screenshot.png}
command -v Xvfb >/dev/null || { echo "screenshot.sh: Xvfb is missing (apt-get install xvfb)"; exit 1; }
cmake --build "$build" --target tarmina_screenshot
# The server chooses a free display and says which once it takes connections.
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
trap 'kill $server; rm -f "$number"' EXIT
for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
[ -s "$number" ] || { echo "screenshot.sh: Xvfb did not start"; exit 1; }
display=:$(head -n1 "$number")
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/packaging/tarmina_screenshot" "$output"
echo "wrote $output"

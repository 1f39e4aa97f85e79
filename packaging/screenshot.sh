#!/usr/bin/env bash
# Takes the README's picture of the main window under a virtual X server.
# Usage: packaging/screenshot.sh BUILD_DIR OUTPUT.png   (needs the xvfb package)
set -euo pipefail
build=${1:-build}
output=${2:-docs/screenshot.png}
command -v Xvfb >/dev/null || { echo "screenshot.sh: Xvfb is missing (apt-get install xvfb)"; exit 1; }
cmake --build "$build" --target tarmina_screenshot
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
server=$!
trap 'kill $server' EXIT
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/packaging/tarmina_screenshot" "$output"
echo "wrote $output"

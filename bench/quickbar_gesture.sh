#!/usr/bin/env bash
# Selection gesture to quick-action bar on a virtual X display under openbox: the time from the mouse
# release (sent through XTest by the GTK test application) to `quickbar:shown` reaching the test
# bridge, median and p95. The figure includes the program's fixed 60 ms settle wait.
# Usage: bench/quickbar_gesture.sh [build folder] [drags]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
drags="${2:-50}"
bash tests/scripts/virtual_display.sh node --experimental-websocket tests/quickbar/scripts/gesture_check.mjs \
  "$build/src/tolvenmarch" "$build/tests/tolvenmarch_test_text_app" "$((drags + 1))" \
  "$build/tests/tolvenmarch_test_atspi_find" 2>/dev/null | grep 'mouse up'

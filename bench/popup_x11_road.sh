#!/usr/bin/env bash
# The popup road on a virtual X display under openbox with the real WebKitGTK popup page: the time
# from the XTest press of Ctrl+Alt+J (text selected in the GTK test application) to popup:open reaching
# the test bridge, to the program's log line for the first piece of the answer handed to the popup
# page's channel (the fake vendor answers at once) and to the first answer text painted in the popup
# page, the parts of them after popup:open, and the page's own steps. Median and p95 over the runs
# (the first run, with cold caches, left out).
# Usage: bench/popup_x11_road.sh [build folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-30}"
bash tests/scripts/virtual_display.sh node --experimental-websocket tests/app/scripts/popup_x11_check.mjs \
  "$build/src/tolvenmarch" "$build/tests/tolvenmarch_test_text_app" "$build/tests/tolvenmarch_test_fake_vendor" \
  "$((runs + 1))" 2>/dev/null | grep ' ms: ' | while IFS= read -r line; do
  name="${line%% ms: *}"
  tr ' ' '\n' <<<"${line#* ms: }" | tail -n +2 | sort -n | awk -v name="$name" '
    { v[NR] = $1 }
    END { p = int(0.95 * NR + 0.999); if (p < 1) p = 1
          printf "%s: median %.1f ms, p95 %.1f ms over %d runs\n", name, v[int((NR + 1) / 2)], v[p], NR }'
done

#!/usr/bin/env bash
# Capture speed on a virtual X display: captures per second, the median capture, and the program's
# own share of a capture (the whole time less the application's copy time and the fixed 20 ms before
# the first read). Runs the capture test's bench case against the GTK test application under openbox.
# Usage: bench/capture_x11.sh [build folder] [cycles]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cycles="${2:-1000}"
figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT
TOLVENMARCH_TEST_X11_BENCH="$figures" TOLVENMARCH_TEST_X11_CYCLES="$cycles" \
  bash tests/scripts/virtual_display.sh bash tests/platform/linux/scripts/x11_capture.sh "$build/tests/tolvenmarch_tests" \
  --gtest_filter='X11Capture.BenchFigures' >/dev/null 2>&1
python3 - "$figures" <<'PY'
import statistics, sys
rows = [tuple(map(int, line.split())) for line in open(sys.argv[1]) if line.strip()]
if not rows:
    sys.exit("no figures")
total = [r[0] / 1000 for r in rows]
copy = [r[1] for r in rows]
own = [t - c - 20 for t, c in zip(total, copy)]
print(f"captures: {len(rows)}")
print(f"captures per second: {len(rows) / (sum(total) / 1000):.1f}")
print(f"median capture: {statistics.median(total):.1f} ms (fastest {min(total):.1f}, slowest {max(total):.1f})")
print(f"median application copy time: {statistics.median(copy):.1f} ms")
print(f"median own share: {statistics.median(own):.1f} ms (less the copy time and the 20 ms read pause)")
PY

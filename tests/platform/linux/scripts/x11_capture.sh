#!/usr/bin/env bash
# Runs the X11 capture tests in the display and session bus that tests/scripts/virtual_display.sh made,
# with openbox as the window manager. Arguments: the test program, then an optional gtest filter.
set -euo pipefail
tests="$1"
wm=
trap '[ -z "$wm" ] || kill "$wm" 2>/dev/null || true' EXIT
log=$(mktemp)
# openbox announces itself on the root window once it manages windows. A loaded machine may take
# long to get there; the bound only ends a run whose window manager never starts. An openbox that
# exits before it announces itself (seen once in a CI run, without a word) is started again.
ready=
for attempt in 1 2 3; do
  openbox --sm-disable >"$log" 2>&1 &
  wm=$!
  for _ in $(seq 1200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then ready=1; break; fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$ready" ] && break
  wait "$wm" 2>/dev/null && status=0 || status=$?
  echo "x11_capture.sh: openbox ended (status $status) before it managed the display, try $attempt:" >&2
  cat "$log" >&2
  wm=
done
rm -f "$log"
[ -n "$ready" ] || { echo "x11_capture.sh: openbox did not start" >&2; exit 1; }
TOLVENMARCH_TEST_X11=1 "$tests" "${2:---gtest_filter=X11Capture.*}"

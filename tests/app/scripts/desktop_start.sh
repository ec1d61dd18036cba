#!/usr/bin/env bash
# The real program on a virtual display with its own session bus:
#   bash tests/scripts/virtual_display.sh bash desktop_start.sh <tolvenmarch>
# 1. A first start (no settings) shows the main window.
# 2. An onboarded --background start shows nothing, nor does a second --background launch; a second
#    launch with --hotkey=main hands over, ends with status 0, and the running instance runs the
#    action (its main window appears).
set -u
program=$1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

fresh_home() {
  home=$(mktemp -d)
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
}

wait_for_line() {  # file, text, tenths of a second
  for _ in $(seq "$3"); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  return 1
}

main_window_visible() {
  xdotool search --onlyvisible --name '^Tolvenmarch$' >/dev/null 2>&1
}

wait_visible() {
  for _ in $(seq 600); do main_window_visible && return 0; sleep 0.1; done
  return 1
}

# 1. First start.
fresh_home
"$program" >"$home/first.log" 2>&1 &
first=$!
wait_for_line "$home/first.log" "setup finished" 600 || fail "first start did not finish setup: $(tail -5 "$home/first.log")"
wait_visible || fail "the main window is not shown on a first start"
kill "$first" 2>/dev/null; wait "$first" 2>/dev/null

# 2. Onboarded background start, then a second launch.
fresh_home
mkdir -p "$XDG_CONFIG_HOME/com.tolvenmarch.desktop"
printf '{"onboarded":true}' >"$XDG_CONFIG_HOME/com.tolvenmarch.desktop/settings.json"
"$program" --background >"$home/first.log" 2>&1 &
first=$!
wait_for_line "$home/first.log" "setup finished" 600 || fail "background start did not finish setup: $(tail -5 "$home/first.log")"
sleep 0.5
main_window_visible && fail "an onboarded --background start shows the main window"

timeout 60 "$program" --background >"$home/background.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "a second --background launch ended with $status: $(cat "$home/background.log")"
sleep 0.5
main_window_visible && fail "a second --background launch after onboarding shows the main window"

started=$(date +%s%N)
timeout 60 "$program" --hotkey=main >"$home/second.log" 2>&1
status=$?
elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$status" -eq 0 ] || fail "the second launch ended with $status: $(cat "$home/second.log")"
echo "second launch handed over in ${elapsed} ms"
wait_for_line "$home/first.log" "hotkey action main" 600 || fail "the running instance did not run the action"
wait_visible || fail "the main action did not show the main window"
kill "$first" 2>/dev/null; wait "$first" 2>/dev/null

[ "$failures" -eq 0 ] && echo "desktop start checks passed"
exit "$failures"

#!/usr/bin/env bash
# The real program's tray against a stand-in tray host, on a virtual display with its own session bus:
#   bash tests/scripts/virtual_display.sh bash tray_host.sh <tolvenmarch> <tolvenmarch_test_tray_host>
# An onboarded --background start registers its icon with the host; the menu reads in the user's
# language; a left click on the icon shows the main window; the pause item pauses the shortcuts (as
# settings.json then says); the quit item ends the program with status 0.
set -u
program=$1 host=$2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
wait_for_line() {  # file, pattern, tenths of a second
  for _ in $(seq "$3"); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  return 1
}
main_window_visible() { xdotool search --onlyvisible --name '^Tolvenmarch$' >/dev/null 2>&1; }

home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
settings=$XDG_CONFIG_HOME/com.tolvenmarch.desktop/settings.json
mkdir -p "$(dirname "$settings")"
printf '{"language":"vi","onboarded":true}' >"$settings"

mkfifo "$home/to_host"
"$host" <"$home/to_host" >"$home/host.log" 2>&1 &
host_pid=$!
exec 3>"$home/to_host"
wait_for_line "$home/host.log" '^watching' 600 || fail "the stand-in host did not start: $(cat "$home/host.log")"

"$program" --background >"$home/program.log" 2>&1 &
program_pid=$!
if wait_for_line "$home/host.log" '^registered org.kde.StatusNotifierItem-' 600; then
  echo menu >&3
  wait_for_line "$home/host.log" '^menu ' 600
  expected='menu Mở Tolvenmarch|AI dịch|Tạm dừng phím tắt (đến khi tắt app)|-|Thoát'
  grep -qxF "$expected" "$home/host.log" || fail "the menu reads: $(grep '^menu ' "$home/host.log")"

  main_window_visible && fail "a --background start shows the main window"
  echo activate >&3
  for _ in $(seq 600); do main_window_visible && break; sleep 0.1; done
  main_window_visible || fail "a left click on the icon did not show the main window"

  echo 'click Tạm dừng' >&3
  for _ in $(seq 600); do grep -q '"hotkeysPaused": true' "$settings" && break; sleep 0.1; done
  grep -q '"hotkeysPaused": true' "$settings" || fail "the pause item did not pause the shortcuts: $(cat "$settings")"

  echo 'click Thoát' >&3
  for _ in $(seq 600); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program_pid" 2>/dev/null; then
    fail "the quit item did not end the program"
    kill "$program_pid"
  fi
else
  fail "the tray icon never registered: $(tail -5 "$home/program.log")"
  kill "$program_pid" 2>/dev/null
fi
wait "$program_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
exec 3>&-
wait "$host_pid" 2>/dev/null
grep '^error' "$home/host.log" && fail "the host reported errors"
[ "$failures" -eq 0 ] || { echo "--- program log"; tail -20 "$home/program.log"; echo "--- host log"; cat "$home/host.log"; }
rm -rf "$home"
[ "$failures" -eq 0 ] && echo "tray host checks passed"
exit "$failures"

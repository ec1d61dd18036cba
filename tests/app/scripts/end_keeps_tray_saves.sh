#!/usr/bin/env bash
# Ending the real program keeps the tray's clicks whose saves still wait for a slow disk, on a virtual
# display with a stand-in tray host and every flush of the settings folder slowed (the preloaded
# slow-flush library):
#   bash tests/scripts/virtual_display.sh bash end_keeps_tray_saves.sh <tolvenmarch> \
#        <tolvenmarch_test_tray_host> <libtolvenmarch_test_slow_flush.so> [rounds]
# 1. Flushes 1 s: an AI model, the pause 30 ms later, then the tray's Quit or SIGTERM 150 and 500 ms
#    later: both clicks are in settings.json after the end, and the program ended with status 0.
# 2. `rounds` (20) rounds in one home: clicks, then the tray's Quit or SIGTERM at a random moment; no
#    save is lost, and each start after them reads the file's settings (the model chosen last, the
#    pause lifted as a start does).
# 3. A flush slower than the end's bound for saves (10 s): the program still ends, status 0, and its
#    log names the save it could not finish.
set -u
program=$1 host=$2 slow_flush=$3 rounds=${4:-20}
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
wait_for_line() {  # file, pattern, tenths of a second
  for _ in $(seq "$3"); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  return 1
}
sleep_ms() { sleep "$(awk "BEGIN { print $1 / 1000 }")"; }

home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
settings=$XDG_CONFIG_HOME/com.tolvenmarch.desktop/settings.json
delay=$home/flush_delay
mkdir -p "$(dirname "$settings")"

program_pid=
host_pid=
starts=0
# Starts a stand-in host (it serves one item) and the program, and waits for the icon's registration
# and for the AI submenu's entries, which the program reads off the loop after its start.
start_program() {
  starts=$((starts + 1))
  echo 0 >"$delay"
  : >"$home/program.log"
  rm -f "$home/to_host"
  mkfifo "$home/to_host"
  "$host" <"$home/to_host" >"$home/host.log" 2>&1 &
  host_pid=$!
  exec 3>"$home/to_host"
  wait_for_line "$home/host.log" '^watching' 600 || { fail "start $starts: the stand-in host did not start: $(cat "$home/host.log")"; return 1; }
  LD_PRELOAD=$slow_flush SLOW_FLUSH_UNDER=config/com.tolvenmarch.desktop SLOW_FLUSH_WHILE=$delay \
    "$program" --background >"$home/program.log" 2>&1 &
  program_pid=$!
  if ! wait_for_line "$home/host.log" '^registered ' 600; then
    fail "start $starts: the tray icon never registered: $(tail -5 "$home/program.log")"
    kill -KILL "$program_pid"
    wait "$program_pid" 2>/dev/null
    stop_host
    return 1
  fi
  local asked
  for _ in $(seq 300); do
    asked=$(grep -c '^has ' "$home/host.log")
    echo 'has Claude Haiku' >&3
    for _ in $(seq 200); do [ "$(grep -c '^has ' "$home/host.log")" -gt "$asked" ] && break; sleep 0.05; done
    grep -q '^has yes' "$home/host.log" && return 0
    sleep 0.2
  done
  fail "start $starts: the AI choices never came into the menu"
  return 0
}
stop_host() {
  exec 3>&-
  wait "$host_pid" 2>/dev/null
  if grep '^error' "$home/host.log"; then fail "start $starts: the host reported errors"; fi
}
# Ends the program by `how` (quit: the tray's Quit item; term: SIGTERM) and answers its exit status
# (124 when it did not end within a minute).
end_program() {
  if [ "$1" = quit ]; then echo 'click Thoát' >&3; else kill -TERM "$program_pid"; fi
  for _ in $(seq 600); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid"
    wait "$program_pid" 2>/dev/null
    stop_host
    return 124
  fi
  wait "$program_pid"
  local status=$?
  stop_host
  return "$status"
}
setting() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1])).get(sys.argv[2]); print(json.dumps(v))' "$settings" "$2" 2>&1; }
# Two clicks 30 ms apart (the model, then the pause), the end `after` ms after the first.
clicks_then_end() {  # model label, how, after (ms)
  echo 1000 >"$delay"
  echo "click $1" >&3
  sleep_ms 30
  echo 'click Tạm dừng' >&3
  sleep_ms $(($3 - 30 > 0 ? $3 - 30 : 0))
  end_program "$2"
}
check_kept() {  # what, status, model
  [ "$2" -eq 0 ] || fail "$1: the program ended with status $2"
  [ "$(setting "$settings" model)" = "\"$3\"" ] || fail "$1: the model is $(setting "$settings" model), not $3"
  [ "$(setting "$settings" hotkeysPaused)" = true ] || fail "$1: the pause is $(setting "$settings" hotkeysPaused)"
  if grep -E 'not saved|may be lost' "$home/program.log"; then fail "$1: the log says a save was lost"; fi
}

# 1. The issue's moments.
for how in quit term; do
  for after in 150 500; do
    printf '{"aiProvider":"claude","language":"vi","model":"sonnet","onboarded":true}' >"$settings"
    start_program || continue
    clicks_then_end 'Claude Haiku' "$how" "$after"
    check_kept "$how after $after ms" $? haiku
  done
done

# 2. Rounds at random moments, in one home.
printf '{"aiProvider":"claude","language":"vi","model":"sonnet","onboarded":true}' >"$settings"
expected=sonnet
for round in $(seq "$rounds"); do
  start_program || break
  # The start has read the file: the pause the last round saved is lifted again (a start's own write).
  for _ in $(seq 600); do [ "$(setting "$settings" hotkeysPaused)" != true ] && break; sleep 0.1; done
  [ "$(setting "$settings" model)" = "\"$expected\"" ] || fail "round $round: the start found the model $(setting "$settings" model), not $expected"
  grep -E 'unreadable|kept aside' "$home/program.log" && fail "round $round: the start could not read the file"
  if [ "$expected" = sonnet ]; then expected=haiku label='Claude Haiku'; else expected=sonnet label='Claude Sonnet'; fi
  how=$([ $((RANDOM % 2)) -eq 0 ] && echo quit || echo term)
  after=$((RANDOM % 600))
  clicks_then_end "$label" "$how" "$after"
  check_kept "round $round ($how after $after ms)" $? "$expected"
done

# 3. A flush slower than the end's bound: the end waits it out, says what it could not finish, ends.
printf '{"aiProvider":"claude","language":"vi","model":"sonnet","onboarded":true}' >"$settings"
if start_program; then
  echo 14000 >"$delay"
  echo 'click Claude Haiku' >&3
  sleep 0.2
  started=$(date +%s)
  end_program term
  status=$?
  took=$(($(date +%s) - started))
  [ "$status" -eq 0 ] || fail "past the bound: the program ended with status $status"
  [ "$took" -ge 9 ] || fail "past the bound: the program ended after $took s, before the bound"
  grep -q "quitting while a settings save is still being written after 10000 ms: the tray's AI choice (claude haiku) may be lost" \
    "$home/program.log" || fail "past the bound: the log does not name the save: $(grep -i 'settings' "$home/program.log" | tail -5)"
fi

[ "$failures" -eq 0 ] || { echo "--- program log"; tail -30 "$home/program.log"; echo "--- host log"; tail -20 "$home/host.log"; }
rm -rf "$home"
[ "$failures" -eq 0 ] && echo "end keeps tray saves checks passed"
exit "$failures"

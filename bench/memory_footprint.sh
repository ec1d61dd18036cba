#!/usr/bin/env bash
# The memory the desktop program costs: the proportional set size (PSS, the sum of "Pss" in
# /proc/<pid>/smaps_rollup) of the program and every process below it (the web engine's network and
# web processes), after an onboarded --background start on a virtual X display with its own session
# bus, idle, once the four windows' pages have loaded. Given a second program (an earlier build), both
# are measured in the same run, one start after the other, so the figures compare.
#   bench/memory_footprint.sh [program] [earlier program] [runs]
#
# Popup opens: when TOLVENMARCH_BENCH_POPUP_OPENS names a script, it is run after the idle figure as
#   <script> <program pid> <opens>
# with the program's environment (HOME, XDG folders, DISPLAY, session bus); it is expected to open the
# popup <opens> (50) times with a streamed answer from a fake back end and return once the last answer
# is shown. The figure after it, and the growth over the idle one, are reported too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/src/tolvenmarch}
earlier=${2:-}
runs=${3:-3}

source "$here/virtual_desktop.sh"
on_virtual_desktop "$0" "$program" "$earlier" "$runs"

# The process and all its descendants.
tree_pids() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_pids "$child"; done
}

# Whole-tree PSS in kB, and the processes it is made of ("name:kB" words).
tree_pss() {
  local total=0 parts="" pid kb name
  for pid in $(tree_pids "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    [ -n "$kb" ] || continue
    name=$(tr -d '\n' </proc/"$pid"/comm 2>/dev/null || echo "?")
    total=$((total + kb))
    parts="$parts ${name// /_}:$((kb / 1024))"
  done
  echo "$total$parts"
}

# Idle: the tree's PSS has settled (two samples a second apart within 512 kB, at least 4 s after setup).
settled_pss() {
  local pid=$1 last=0 now sample
  sleep 4
  for _ in $(seq 30); do
    sample=$(tree_pss "$pid")
    now=${sample%% *}
    if [ $((now > last ? now - last : last - now)) -le 512 ]; then
      echo "$sample"
      return
    fi
    last=$now
    sleep 1
  done
  echo "$sample"
}

# One onboarded --background start of $1; prints "idle <kB> <parts…>" and, with the popup hook,
# "popup <kB>".
one_run() {
  local binary=$1 home pid
  home=$(mktemp -d)
  mkdir -p "$home/config/com.tolvenmarch.desktop"
  printf '{"onboarded":true}' >"$home/config/com.tolvenmarch.desktop/settings.json"
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
  "$binary" --background >"$home/log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q "setup finished" "$home/log" && break; sleep 0.1; done
  if ! grep -q "setup finished" "$home/log"; then
    echo "the program did not finish setup: $(tail -3 "$home/log")" >&2
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    exit 1
  fi
  # The four pages say they are ready (builds that log it); then the figure settles.
  for _ in $(seq 100); do [ "$(grep -c ' page is ready' "$home/log")" -ge 4 ] && break; sleep 0.1; done
  echo "idle $(settled_pss "$pid")"
  if [ -n "${TOLVENMARCH_BENCH_POPUP_OPENS:-}" ]; then
    "$TOLVENMARCH_BENCH_POPUP_OPENS" "$pid" 50
    echo "popup $(settled_pss "$pid")"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}

report() {  # label; reads the lines of one_run for every run
  awk -v label="$1" '
    $1 == "idle" { n++; idle[n] = $2; parts[n] = ""; for (i = 3; i <= NF; i++) parts[n] = parts[n] " " $i }
    $1 == "popup" { popup[n] = $2 }
    END {
      # the median run by idle PSS
      for (i = 1; i <= n; i++) order[i] = i
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (idle[order[j]] < idle[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
      m = order[int((n + 1) / 2)]
      printf "%-10s runs %d  idle PSS min %.1f MB  median %.1f MB  max %.1f MB  (median run, MB:%s)\n",
             label, n, idle[order[1]] / 1024, idle[m] / 1024, idle[order[n]] / 1024, parts[m]
      if (m in popup) printf "%-10s after 50 popup opens %.1f MB (%+.1f MB over idle)\n", label, popup[m] / 1024, (popup[m] - idle[m]) / 1024
    }'
}

# The two builds take turns, so a change in the machine's load touches both alike.
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for _ in $(seq "$runs"); do
  [ -n "$earlier" ] && one_run "$earlier" >>"$results/earlier"
  one_run "$program" >>"$results/program"
done
[ -n "$earlier" ] && report "earlier" <"$results/earlier"
report "this build" <"$results/program"

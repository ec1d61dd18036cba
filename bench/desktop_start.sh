#!/usr/bin/env bash
# How long the desktop program takes from its start to "setup finished", on the simulated desktop and
# on a virtual X display with its own session bus. The display and the bus are started once and warmed
# by a first, uncounted start, as a logged-in desktop would be: the first client of a fresh X server
# pays for its keymap, and the first GTK program of a fresh session starts the accessibility bus.
#   bench/desktop_start.sh [program] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/src/tolvenmarch}
runs=${2:-9}

source "$here/virtual_desktop.sh"
on_virtual_desktop "$0" "$program" "$runs"

# An onboarded user whose settings and history the warm-up start has written.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/com.tolvenmarch.desktop"
printf '{"onboarded":true}' >"$home/config/com.tolvenmarch.desktop/settings.json"

# One --background start; prints "<total ms> <desktop ms>" from the program's own log line.
one_start() {
  local line
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data "$program" --background >"$home/log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do grep -q "setup finished" "$home/log" && break; sleep 0.05; done
  line=$(grep -o "setup finished ([0-9]* ms after the start, [0-9]* ms" "$home/log" || true)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  [ -n "$line" ] || { echo "the program did not finish setup" >&2; exit 1; }
  echo "$line" | sed -E 's/[^0-9]*([0-9]+) ms after the start, ([0-9]+) ms/\1 \2/'
}

report() {  # label, then lines of "<total> <desktop>"
  local label=$1
  sort -n | awk -v label="$label" '
    { total[NR] = $1; desktop[NR] = $2 }
    END {
      mid = int((NR + 1) / 2)
      printf "%-16s runs %d  min %d ms  median %d ms  max %d ms  (median run: %d ms before the desktop and web engine were ready)\n",
             label, NR, total[1], total[mid], total[NR], desktop[mid]
    }'
}

one_start >/dev/null  # warm-up, not counted
for _ in $(seq "$runs"); do one_start; done | report "X display"
for _ in $(seq "$runs"); do TOLVENMARCH_PLATFORM=sim one_start; done | report "simulated"

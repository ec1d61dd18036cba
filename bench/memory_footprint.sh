#!/usr/bin/env bash
# The memory the desktop program costs: the proportional set size (PSS, the sum of "Pss" in
# /proc/<pid>/smaps_rollup) of the program and every process below it (the web engine's network and
# web processes), after an onboarded --background start on a virtual X display with its own session
# bus, idle, once the four windows' pages have loaded. The PSS gives a page shared with a program
# outside the tree only its share, so it drops while other programs using the same libraries (another
# WebKit program, the X server's GL driver) run, by tens of MB on a busy machine; the "alone" figure
# (tree_memory.mjs) divides shared pages among the tree's own processes only and stays put: compare
# builds by it, and read the PSS of a quiet machine as at most it. Given a second program (an earlier
# build), both are measured in the same run, taking turns, so the figures compare.
#   bench/memory_footprint.sh [program] [earlier program] [runs]
#
# Popup opens: when TOLVENMARCH_BENCH_POPUP_OPENS names a script, it is run after the idle figure as
#   <script> <program pid> <opens>
# with the program's environment (HOME, XDG folders, DISPLAY, session bus), once with 1 and once with 49
# (the figure after the first open is reported too); it is expected to open the popup <opens> times
# with a streamed answer from a fake back end and return once the last answer is shown. The figure
# after it, and the growth over the idle one, are reported too. For it the program is started with the
# test bridge on (TOLVENMARCH_TEST_BRIDGE; its log is TOLVENMARCH_BENCH_PROGRAM_LOG), the Anthropic API
# on the fake vendor (TOLVENMARCH_BENCH_FAKE_VENDOR, default the build's tolvenmarch_test_fake_vendor),
# Claude API chosen in its settings, and a secret store on the session bus (gnome-keyring-daemon).
# bench/popup_opens.mjs is such a script; with TOLVENMARCH_BENCH_POPUP_STEP=<n> it also prints the
# tree's figures per process after every n opens, and TOLVENMARCH_BENCH_LOGS=<file> keeps the
# program's logs (the web engine's too) there:
#   TOLVENMARCH_BENCH_POPUP_OPENS=bench/popup_opens.mjs bench/memory_footprint.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/src/tolvenmarch}
earlier=${2:-}
runs=${3:-3}

source "$here/virtual_desktop.sh"
on_virtual_desktop "$0" "$program" "$earlier" "$runs"

# Whole-tree figures in kB, and the processes they are made of: "<PSS> <alone> <name>:<PSS MB>/<alone MB>/<anonymous MB> …"
# (see tree_memory.mjs: "alone" divides shared pages among the tree's own processes only, so it does not move
# with what else runs on the machine; reading page frames needs root, elsewhere it is 0).
tree_memory() { node "$here/tree_memory.mjs" "$1"; }

# Idle: the tree has settled (two samples a second apart within 512 kB, at least 4 s after setup); the
# alone figure decides, as the PSS also moves when other programs start or end.
settled_memory() {
  local pid=$1 last=0 now sample
  sleep 4
  for _ in $(seq 30); do
    sample=$(tree_memory "$pid")
    now=$(echo "$sample" | cut -d' ' -f2)
    if [ $((now > last ? now - last : last - now)) -le 512 ]; then
      echo "$sample"
      return
    fi
    last=$now
    sleep 1
  done
  echo "$sample"
}

# For the popup opens: the fake vendor (until this script ends), a secret store on the session bus, and
# the tools the opens need.
start_popup_backend() {
  local vendor=${TOLVENMARCH_BENCH_FAKE_VENDOR:-$here/../build/tests/tolvenmarch_test_fake_vendor} keyring_home
  export TOLVENMARCH_BENCH_TEXT_APP=${TOLVENMARCH_BENCH_TEXT_APP:-$here/../build/tests/tolvenmarch_test_text_app}
  mkfifo "$results/vendor_in"
  "$vendor" <"$results/vendor_in" >"$results/vendor_out" &
  exec {vendor_in}>"$results/vendor_in"
  for _ in $(seq 50); do grep -q "listening on" "$results/vendor_out" && break; sleep 0.1; done
  export TOLVENMARCH_TEST_API_ANTHROPIC=http://$(grep -o '127\.0\.0\.1:[0-9]*' "$results/vendor_out")
  keyring_home=$results/keyring
  mkdir -p "$keyring_home"
  printf bench | HOME=$keyring_home XDG_DATA_HOME=$keyring_home gnome-keyring-daemon --unlock --components=secrets \
    --daemonize >/dev/null 2>&1
}

popup_opens() {  # pid opens
  if ! "$TOLVENMARCH_BENCH_POPUP_OPENS" "$1" "$2"; then
    kill "$1" 2>/dev/null; wait "$1" 2>/dev/null || true
    exit 1
  fi
}

# One onboarded --background start of $1; prints "idle <kB> <parts…>" and, with the popup hook,
# "first <kB>" (after the first popup open) and "popup <kB>" (after 50).
one_run() {
  local binary=$1 home pid settings='{"onboarded":true}'
  home=$(mktemp -d)
  mkdir -p "$home/config/com.tolvenmarch.desktop"
  if [ -n "${TOLVENMARCH_BENCH_POPUP_OPENS:-}" ]; then
    settings='{"onboarded":true,"aiProvider":"anthropic","aiFallback":false,"popupTipShown":true}'
    export TOLVENMARCH_TEST_BRIDGE=0:$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    export TOLVENMARCH_BENCH_PROGRAM_LOG=$home/log
  fi
  printf '%s' "$settings" >"$home/config/com.tolvenmarch.desktop/settings.json"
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
  echo "idle $(settled_memory "$pid")"
  if [ -n "${TOLVENMARCH_BENCH_POPUP_OPENS:-}" ]; then
    # The first open is measured on its own: it pays once for what the popup's page first draws.
    popup_opens "$pid" 1
    echo "first $(settled_memory "$pid")"
    popup_opens "$pid" 49
    echo "popup $(settled_memory "$pid")"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  [ -n "${TOLVENMARCH_BENCH_LOGS:-}" ] && cat "$home/log" >>"$TOLVENMARCH_BENCH_LOGS"
  rm -rf "$home"
}

report() {  # label; reads the lines of one_run for every run
  awk -v label="$1" '
    function mb(kb) { return kb / 1024 }
    function parts(from,   i, text) { text = ""; for (i = from; i <= NF; i++) text = text " " $i; return text }
    $1 == "idle" { n++; idle[n] = $2; alone[n] = $3; idle_parts[n] = parts(4) }
    $1 == "first" { first[n] = $2; first_alone[n] = $3 }
    $1 == "popup" { popup[n] = $2; popup_alone[n] = $3; popup_parts[n] = parts(4) }
    END {
      # the median run by the idle alone figure
      for (i = 1; i <= n; i++) order[i] = i
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (alone[order[j]] < alone[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
      m = order[int((n + 1) / 2)]
      printf "%-10s runs %d  idle: alone min %.1f MB  median %.1f MB  max %.1f MB; PSS of the median run %.1f MB\n",
             label, n, mb(alone[order[1]]), mb(alone[m]), mb(alone[order[n]]), mb(idle[m])
      printf "%-10s   idle processes (PSS/alone/anonymous MB):%s\n", label, idle_parts[m]
      if (m in first) printf "%-10s after the first popup open: alone %.1f MB (%+.1f), PSS %.1f MB (%+.1f)\n", label,
                             mb(first_alone[m]), mb(first_alone[m] - alone[m]), mb(first[m]), mb(first[m] - idle[m])
      if (m in popup) {
        printf "%-10s after 50 popup opens: alone %.1f MB (%+.1f over idle), PSS %.1f MB (%+.1f over idle)\n", label,
               mb(popup_alone[m]), mb(popup_alone[m] - alone[m]), mb(popup[m]), mb(popup[m] - idle[m])
        printf "%-10s   after 50 opens (PSS/alone/anonymous MB):%s\n", label, popup_parts[m]
      }
    }'
}

# The two builds take turns, so a change in the machine's load touches both alike.
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
[ -n "${TOLVENMARCH_BENCH_POPUP_OPENS:-}" ] && start_popup_backend
for _ in $(seq "$runs"); do
  [ -n "$earlier" ] && one_run "$earlier" >>"$results/earlier"
  one_run "$program" >>"$results/program"
done
[ -n "$earlier" ] && report "earlier" <"$results/earlier"
report "this build" <"$results/program"

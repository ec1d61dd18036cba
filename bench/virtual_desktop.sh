# Sourced by the bench scripts: `on_virtual_desktop "$0" "$@"` runs the calling script again on a
# virtual X display (1280×1024) with its own session bus and exits with its status; inside that run
# it returns at once.
on_virtual_desktop() {
  [ -n "${TOLVENMARCH_BENCH_INNER:-}" ] && return 0
  local script=$1
  shift
  local display=:$((100 + RANDOM % 800))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  trap "kill $xvfb 2>/dev/null" EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  DISPLAY=$display TOLVENMARCH_BENCH_INNER=1 dbus-run-session -- "$script" "$@" 2> >(grep -v '^dbus-daemon' >&2)
  exit
}

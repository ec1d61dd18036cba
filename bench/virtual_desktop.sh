# Sourced by the bench scripts: `on_virtual_desktop "$0" "$@"` runs the calling script again on a
# virtual X display (1280×1024) with its own session bus (tests/scripts/virtual_display.sh) and exits
# with its status; inside that run it returns at once.
on_virtual_desktop() {
  [ -n "${TOLVENMARCH_BENCH_INNER:-}" ] && return 0
  local script=$1
  shift
  TOLVENMARCH_BENCH_INNER=1 bash "$(dirname "${BASH_SOURCE[0]}")/../tests/scripts/virtual_display.sh" "$script" "$@" \
    2> >(grep -v '^dbus-daemon' >&2)
  exit
}

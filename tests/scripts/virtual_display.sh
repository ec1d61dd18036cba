#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb, 1280x1024, 24 bits, or the screen that
# TOLVENMARCH_TEST_SCREEN names, such as 1920x1080x24) inside a session bus of its own
# (dbus-run-session), and returns the command's status.
#   bash virtual_display.sh <command> [arguments...]
# Xvfb picks the display number itself (-displayfd) and holds it before it answers, so tests started
# side by side always get displays apart. (xvfb-run -a guesses the number from the lock files before
# the server takes it, and two runs started together can be handed the same display.)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: virtual_display.sh <command> [arguments...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb=
stop() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${TOLVENMARCH_TEST_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
# Xvfb writes the number once it listens; it closes the pipe without one when it fails.
number=
read -r -t 60 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "virtual_display.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

set +e
DISPLAY=":$number" dbus-run-session -- "$@"
status=$?
set -e
exit "$status"

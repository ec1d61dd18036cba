#!/usr/bin/env bash
# Checks tests/scripts/virtual_display.sh: runs started side by side get displays of their own, the
# display and the session bus answer, and the command's status comes back.
set -euo pipefail
wrapper="$(dirname "$0")/virtual_display.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for round in 1 2 3 4 5; do
  for run in 1 2 3 4 5 6; do
    bash "$wrapper" bash -c 'xprop -root >/dev/null && echo "$DISPLAY"; sleep 1' >"$out/$round-$run" 2>&1 &
  done
  wait
  seen=$(cat "$out/$round"-* | sort)
  if [ "$(grep -c '^:' <<<"$seen")" != 6 ] || [ -n "$(uniq -d <<<"$seen")" ]; then
    echo "FAILED: round $round, six runs side by side answered:"; cat "$out/$round"-*; exit 1
  fi
done

bash "$wrapper" bash -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId' \
  >/dev/null || { echo "FAILED: no session bus"; exit 1; }

status=0
bash "$wrapper" bash -c 'exit 7' || status=$?
[ "$status" = 7 ] || { echo "FAILED: the command's status 7 came back as $status"; exit 1; }
echo "virtual displays: apart, reachable, status passed on"

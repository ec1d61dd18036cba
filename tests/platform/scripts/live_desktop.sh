#!/usr/bin/env bash
# The Linux desktop parts on a virtual display, with their own session bus:
#   bash tests/scripts/virtual_display.sh bash live_desktop.sh \
#       <tolvenmarch_tests> <alpha_app> <url_handler>
# Starts openbox and the "Alpha" test application with a stand-in https handler as the default, then
# runs the LiveDesktop tests.
set -u
tests=$1 alpha=$2 handler=$3

home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$XDG_DATA_HOME/applications/tolvenmarch-test-browser.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Stand-in Browser
Exec=$handler $home/opened.txt %u
MimeType=x-scheme-handler/https;
NoDisplay=true
ENTRY
cat >"$XDG_DATA_HOME/applications/tolvenmarch-test-alpha.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Alpha Test Application
Exec=$alpha
ENTRY
printf '[Default Applications]\nx-scheme-handler/https=tolvenmarch-test-browser.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

openbox --sm-disable >"$home/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

"$alpha" 90 >"$home/alpha.log" 2>&1 &
app=$!
ready=0
for _ in $(seq 600); do
  if [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "Alpha" ] && grep -q selected "$home/alpha.log"; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "FAILED: the Alpha window never came to the front"; cat "$home/alpha.log" "$home/openbox.log"
  kill "$app" "$wm" 2>/dev/null; exit 1
fi

LIVE_DESKTOP_HANDLER_OUT=$home/opened.txt LIVE_DESKTOP_ALPHA_PID=$app "$tests" --gtest_filter='LiveDesktop.*'
status=$?
kill "$app" "$wm" 2>/dev/null
wait 2>/dev/null
rm -rf "$home"
exit $status

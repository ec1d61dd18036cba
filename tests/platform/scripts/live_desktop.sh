#!/usr/bin/env bash
# The Linux desktop parts on a virtual display, with their own session bus:
#   bash tests/scripts/virtual_display.sh bash live_desktop.sh \
#       <tolvenmarch_tests> <alpha_app> <url_handler>
# Starts openbox, windows titled for the close-by-title check, and the "Alpha" test application with a
# stand-in https handler as the default and a stand-in Chromium on a PATH folder of its own, then runs
# the LiveDesktop tests.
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
# A stand-in Chromium: writes its arguments, one a line, then the web engine setting it was given.
mkdir -p "$home/bin"
cat >"$home/bin/chromium" <<SCRIPT
#!/bin/sh
{ printf '%s\n' "\$@"; echo "JSC_useJIT=\${JSC_useJIT-unset}"; } >"$home/app-window.tmp"
mv "$home/app-window.tmp" "$home/app-window.txt"
SCRIPT
chmod +x "$home/bin/chromium"

openbox --sm-disable >"$home/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# Behind Alpha: windows titled exactly, by a longer title, never mapped, and the check's end marker.
"$alpha" 90 --titles "Sign in" "Sign in - Stand-in" "Marker" --unmapped "Sign in" >"$home/titles.log" 2>&1 &
titles=$!
for _ in $(seq 600); do grep -q shown "$home/titles.log" && break; sleep 0.1; done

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
  kill "$app" "$titles" "$wm" 2>/dev/null; exit 1
fi

LIVE_DESKTOP_HANDLER_OUT=$home/opened.txt LIVE_DESKTOP_ALPHA_PID=$app LIVE_DESKTOP_TITLES_LOG=$home/titles.log \
  LIVE_DESKTOP_BIN=$home/bin LIVE_DESKTOP_APP_WINDOW_OUT=$home/app-window.txt "$tests" --gtest_filter='LiveDesktop.*'
status=$?
kill "$app" "$titles" "$wm" 2>/dev/null
wait 2>/dev/null
rm -rf "$home"
exit $status

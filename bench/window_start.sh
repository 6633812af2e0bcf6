#!/usr/bin/env bash
# Start-up of the window beside the blank-page start of the same web view (WebKitGTK's
# MiniBrowser on about:blank), median of 5 fresh starts each, under Xvfb:
#   (a) launch -> web view up, (b) web view up -> first workbench paint   (goal: (b) at most 0.4 s)
#   (c) web view up -> the workbench's first pixels on the screen (build/bin/yorl_screen_watch)
#   (d) (b) again in the same home, started once before (a user's later start)
# The test build (build/bin/yorl-automation) is the one WebKitWebDriver can read the page of.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/yorl-automation ] || { echo "build first: build/bin/yorl-automation is missing"; exit 1; }
[ -x build/bin/yorl_screen_watch ] || { echo "build first: build/bin/yorl_screen_watch is missing"; exit 1; }
command -v WebKitWebDriver > /dev/null || { echo "missing WebKitWebDriver (package webkit2gtk-driver)"; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" bash "$0" "$@"
fi
node bench/window_start.mjs

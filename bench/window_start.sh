#!/usr/bin/env bash
# Start-up of the window beside the blank-page start of the same web view (WebKitGTK's
# MiniBrowser on about:blank), median of 5 fresh starts each, under Xvfb:
#   (a) launch -> web view up, (b) web view up -> first workbench paint   (goal: (b) at most 0.4 s)
#   (c) web view up -> the workbench's first pixels on the screen (build/bin/yorl_screen_watch),
#       in starts of their own, since watching the screen slows the start it watches
#   (d) (b) again in the same home, started once before (a user's later start)
#   (e) MiniBrowser: a page that writes a line of text after its first frame -> the text painted,
#       the least any page drawn after its first frame can reach on this machine, its window
#       sized to give the page the same viewport as the window's
# The test build (build/bin/yorl-automation) is the one WebKitWebDriver can read the page of.
# Both programs run in a D-Bus session of their own, as on a desktop: without a session bus,
# GLib in each web process forks to launch one before the page is parsed, and the fork of a
# process that size (then its copy-on-write faults) delays the start by ~80 ms on this machine,
# a cost no start in a desktop session pays.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/yorl-automation ] || { echo "build first: build/bin/yorl-automation is missing"; exit 1; }
[ -x build/bin/yorl_screen_watch ] || { echo "build first: build/bin/yorl_screen_watch is missing"; exit 1; }
command -v WebKitWebDriver > /dev/null || { echo "missing WebKitWebDriver (package webkit2gtk-driver)"; exit 1; }
command -v dbus-run-session > /dev/null || { echo "missing dbus-run-session (package dbus-daemon)"; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" bash "$0" "$@"
fi
if [ -z "${YORL_BENCH_SESSION_BUS:-}" ]; then
  YORL_BENCH_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
node bench/window_start.mjs

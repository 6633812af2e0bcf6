#!/usr/bin/env bash
# Start of the window on project folders of 1,000, 10,000 and 50,000 small request documents in
# 20 to 100 folders, written on disk while the window is closed, beside its start on an empty
# project: time to the workbench (and to the load's own save), peak resident memory of the
# program with its WebKit helpers, and the bytes of the load_project answer.
# Then, with the window open, the folder is changed as a pull changes it, one kind after the
# other: a request edited in place, one added, one deleted, one renamed in its folder, one moved
# from another folder, one changed under an unsaved edit; each is timed until the page shows it,
# with the longest the page stalled meanwhile.
#   goals: 10,000 documents within 3x the empty start, 50,000 within 10x; peak memory at most
#   1.5x the empty start's plus the size of the files; each outside change at 50,000 documents
#   shown within 1 s with no stall over 100 ms
# The test build (build/bin/yorl-automation) is the one WebKitWebDriver can drive. The program
# runs in a D-Bus session of its own, as on a desktop (see window_start.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/yorl-automation ] || { echo "build first: build/bin/yorl-automation is missing"; exit 1; }
command -v WebKitWebDriver > /dev/null || { echo "missing WebKitWebDriver (package webkit2gtk-driver)"; exit 1; }
command -v dbus-run-session > /dev/null || { echo "missing dbus-run-session (package dbus-daemon)"; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" bash "$0" "$@"
fi
if [ -z "${YORL_BENCH_SESSION_BUS:-}" ]; then
  YORL_BENCH_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
node bench/project_scale.mjs

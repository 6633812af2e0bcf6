#!/usr/bin/env bash
# What large command calls leave in the window's process (goal: idle again within 1.5x of its
# start): the resident set of the application's own process (not WebKit's helpers) once the
# page has shown, at its peak while 32 import_collection calls of 20 MiB of arguments each are
# sent at once from the page, and 10 s after the last was answered.
# Needs the test build (build/bin/yorl-automation), WebKitWebDriver and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/yorl-automation ] || { echo "build first: build/bin/yorl-automation is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1440x900x24" node bench/bridge_memory.mjs 32 20 10 > "$work/out"
read -r start peak idle < <(tail -n 1 "$work/out")
ratio=$(awk -v a="$idle" -v b="$start" 'BEGIN { printf "%.2f", a / b }')
printf '%-30s start %5s MiB | peak %5s MiB | idle %5s MiB | %sx the start (goal <= 1.5x)\n' \
  "32 calls of 20 MiB, then idle" "$start" "$peak" "$idle" "$ratio"
sed '$d' "$work/out" | sed 's/^/  /'

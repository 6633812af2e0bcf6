#!/usr/bin/env bash
# The viewer's jq filter in the real window beside the jq command, on the same file in the same
# run (goal: the window answers within 1.5x jq's time):
#   a 20 MiB JSON body sent from a loopback server and shown in the large viewer; the filter is
#   typed into its query bar and timed from "Run query" to the result on the screen (in the
#   page), against `jq FILTER FILE` on the plain file run just before each of the window's runs
#   (medians of 5; the result shown must equal jq's).
# Needs the test build (build/bin/yorl-automation), WebKitWebDriver, xvfb-run and jq.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/bin/yorl_bench_content_engines
for needed in "$tool" build/bin/yorl-automation; do
  [ -x "$needed" ] || { echo "build first: $needed is missing"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter='[.items[] | select(.active) | .price] | add'
"$tool" make-json "$work/20.json" 20 pretty

xvfb-run -a -s "-screen 0 1440x900x24" node bench/window_jq.mjs "$work/20.json" "$filter" 5 > "$work/window"
read -r window_s jq_s < <(tail -n 1 "$work/window")
ratio=$(awk -v a="$window_s" -v b="$jq_s" 'BEGIN { if (b == 0) b = 0.01; printf "%.2f", a / b }')
printf '%-30s window %6ss | jq FILTER %6ss | %sx jq'"'"'s time (goal <= 1.5x)\n  (%s)\n' \
  "jq filter in the window 20 MiB" "$window_s" "$jq_s" "$ratio" "$(head -n 1 "$work/window")"

#!/usr/bin/env bash
# The cost of a key in each text field of a request, in the real window with real X input:
#   40 characters typed with xdotool 25 ms apart into the bearer token, the OAuth form's fields,
#   the URL, a header row's name and value and the JSON body editor; the lag is the time from
#   the last key to the frame that shows all 40 (median and worst of RUNS, default 3), and the
#   time the page's listeners and renders take for a key (mean, and the worst key).
# Goal: every field shows the last key within 0.05 s, so that keys never queue behind the page.
# Needs the test build (build/bin/yorl-automation), WebKitWebDriver, xvfb-run and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/yorl-automation ] || { echo "build first: build/bin/yorl-automation is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1440x900x24" node bench/typing_lag.mjs "${RUNS:-3}" > "$work/lags"
while read -r name median worst per_key worst_key; do
  verdict=$(awk -v m="$median" 'BEGIN { print (m <= 0.05 ? "ok" : "SLOW") }')
  printf '%-30s lag after the 40th key %6ss (worst %6ss) goal <= 0.05s %-4s | page %5sms a key (worst %sms)\n' \
    "typing ${name//_/ }" "$median" "$worst" "$verdict" "$per_key" "$worst_key"
done < "$work/lags"

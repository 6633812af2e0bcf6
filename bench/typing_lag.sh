#!/usr/bin/env bash
# The cost of a key in each text field of a request, a document's rename and an environment's
# variable, in the real window with real X input: 40 characters typed with xdotool 25 ms apart
#   into the bearer token, the OAuth form's fields, the URL, a header row's name and value, the
#   JSON body editor, the GraphQL query and variables, the sidebar's rename of a document and a
#   static variable's value in the active environment; the lag is the time from the last key to the frame that shows all 40 (median and
#   worst of RUNS, default 3), and the time the page's listeners and renders take for a key (mean,
#   and the worst key).
# Goal: every field shows the last key within 0.05 s at rest and 0.1 s with every core busy, so
# that keys never queue behind the page; and a click 100 ms after the last key never cuts the text.
# Needs the test build (build/bin/yorl-automation), WebKitWebDriver, xvfb-run and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/yorl-automation ] || { echo "build first: build/bin/yorl-automation is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# At rest, then with one process spinning on every core (BUSY=1); each field's last column says
# whether its text was whole after a click 100 ms after the last key (goal: always whole).
for load in rest busy; do
  BUSY=$([ "$load" = busy ] && echo 1 || echo 0) \
    xvfb-run -a -s "-screen 0 1440x900x24" node bench/typing_lag.mjs "${RUNS:-3}" > "$work/lags"
  goal=$([ "$load" = busy ] && echo 0.1 || echo 0.05)
  echo "machine at $load"
  while read -r name median worst per_key worst_key whole; do
    verdict=$(awk -v m="$median" -v g="$goal" 'BEGIN { print (m <= g ? "ok" : "SLOW") }')
    printf '%-30s lag after the 40th key %6ss (worst %6ss) goal <= %ss %-4s | page %5sms a key (worst %sms) | click 100 ms later: %s\n' \
      "typing ${name//_/ }" "$median" "$worst" "$goal" "$verdict" "$per_key" "$worst_key" "$whole"
  done < "$work/lags"
done

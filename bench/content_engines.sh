#!/usr/bin/env bash
# Content engines beside the standard tools, on the same files in the same run:
#   formatting 100 MiB of JSON         vs  jq .                 (goal: at least 5x faster)
#   literal search over 100 MiB        vs  grep -c -F           (goal: at most 2x grep's time)
#   a plain path over 120 MiB (stream) vs  jq '.items[].id'     (goal: at least 5x faster, far less memory)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/bin/yorl_bench_content_engines
[ -x "$tool" ] || { echo "build first: $tool is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An indented document (a line per member, as grep expects of a text file) and a one-line one.
"$tool" make-json "$work/100.json" 100 pretty
"$tool" make-json "$work/120.json" 120

# Runs a command, printing "seconds peak-RSS-KiB".
measure() {
  # Output to a file, not /dev/null: GNU grep stops at the first hit when it sees /dev/null.
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" || true
  tail -n 1 "$work/time"
}

report() {  # name ours-line theirs-line goal
  read -r ours_s ours_kb <<< "$2"
  read -r theirs_s theirs_kb <<< "$3"
  ratio=$(awk -v a="$ours_s" -v b="$theirs_s" 'BEGIN { if (a == 0) a = 0.01; printf "%.2f", b / a }')
  # speed-up = their time / ours; for search the goal is ours <= 2x grep's, a speed-up >= 0.5
  printf '%-28s ours %6ss %8s KiB | %-16s %6ss %8s KiB | speed-up %sx (%s)\n' \
    "$1" "$ours_s" "$ours_kb" "$5" "$theirs_s" "$theirs_kb" "$ratio" "$4"
}

report "format 100 MiB JSON" "$(measure "$tool" format "$work/100.json")" \
  "$(measure jq . "$work/100.json")" "goal >= 5x" "jq ."
report "literal search 100 MiB" "$(measure "$tool" search "$work/100.json" needle-xyz)" \
  "$(measure grep -c -F needle-xyz "$work/100.json")" "goal >= 0.5x" "grep -c -F"
report "path .items[].id 120 MiB" "$(measure "$tool" query "$work/120.json" '.items[].id')" \
  "$(measure jq '.items[].id' "$work/120.json")" "goal >= 5x" "jq .items[].id"

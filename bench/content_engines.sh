#!/usr/bin/env bash
# Content engines beside the standard tools, on the same files in the same run:
#   formatting 100 MiB of JSON           vs  jq .               (goal: at least 10x faster,
#                                                                 peak memory below 1.2x the output)
#   literal search over 100 MiB          vs  grep -c -F         (goal: at most 2x grep's time)
#   default search of a stored body      vs  grep -c -i -F      (goal: at most 2x grep's time;
#     (encrypted, decrypted window by window, case-insensitive)   grep reads the plain file)
#   a plain path over 120 MiB (stream)   vs  jq '.items[].id'   (goal: at least 10x faster)
#   a jq filter on a stored 20 MiB body  vs  jq FILTER          (goal: at most 1.5x jq's time;
#     (as the viewer's query bar runs it: decrypted, checked, handed to the jq helper)
#   a cancel of a query, a format or a slow regular-expression search over 8 MiB, whenever
#     it comes                                                  (goal: answered within 100 ms)
# Every time is the fastest of RUNS runs (default 5), for both sides alike, so one slow run on
# a loaded machine does not decide a ratio. A command is timed by the shell's microsecond clock
# around it (start-up included, for the standard tools and ours alike); the stored search and
# the stored jq filter time themselves inside one process, leaving out the storing of the body,
# and take their fastest run the same way. The standard tools read the plain file (from the page
# cache after the first run); ours read as the product does. Peak memory comes from one more
# run under /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/bin/yorl_bench_content_engines
[ -x "$tool" ] || { echo "build first: $tool is missing"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing: install the Debian package time"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An indented document (a line per member, as grep expects of a text file) and a one-line one.
"$tool" make-json "$work/100.json" 100 pretty
"$tool" make-json "$work/120.json" 120
"$tool" make-json "$work/20.json" 20 pretty

runs=${RUNS:-5}

# Runs a command $runs times, printing "fastest-seconds peak-RSS-KiB output-bytes".
measure() {
  local best="" start end seconds
  for ((run = 0; run < runs; run++)); do
    start=${EPOCHREALTIME/,/.}
    # Output to a file, not /dev/null: GNU grep stops at the first hit when it sees /dev/null.
    "$@" > "$work/out" || true
    end=${EPOCHREALTIME/,/.}
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    best=$(awk -v a="$best" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  /usr/bin/time -f "%M" -o "$work/time" "$@" > "$work/out" || true
  echo "$best $(tail -n 1 "$work/time") $(wc -c < "$work/out")"
}

report() {  # name ours-line theirs-line goal their-name
  read -r ours_s ours_kb _ <<< "$2"
  read -r theirs_s theirs_kb _ <<< "$3"
  ratio=$(awk -v a="$ours_s" -v b="$theirs_s" 'BEGIN { if (a == 0) a = 0.0001; printf "%.2f", b / a }')
  # speed-up = their time / ours; for search the goal is ours <= 2x grep's, a speed-up >= 0.5
  printf '%-30s ours %7ss %8s KiB | %-16s %7ss %8s KiB | speed-up %sx (%s)\n' \
    "$1" "$ours_s" "$ours_kb" "$5" "$theirs_s" "$theirs_kb" "$ratio" "$4"
}

ours=$(measure "$tool" format "$work/100.json")
theirs=$(measure jq . "$work/100.json")
# The formatter prints the size of its output; its peak against it is the memory goal.
report "format 100 MiB JSON" "$ours" "$theirs" "goal >= 10x" "jq ."
"$tool" format "$work/100.json" > "$work/format-size"
read -r _ ours_kb _ <<< "$ours"
awk -v kb="$ours_kb" -v out="$(grep -o '^[0-9]*' "$work/format-size")" \
  'BEGIN { printf "%-30s peak %.0f MiB for %.0f MiB of output: %.2fx the output (goal < 1.2x)\n", \
           "format memory", kb / 1024, out / 1048576, kb * 1024 / out }'
report "literal search 100 MiB" "$(measure "$tool" search "$work/100.json" needle-xyz)" \
  "$(measure grep -c -F needle-xyz "$work/100.json")" "goal >= 0.5x" "grep -c -F"

# The stored search times itself (storing the body first is not part of the search).
"$tool" stored-search "$work" "$work/100.json" Needle-XYZ "$runs" > "$work/stored"
read -r stored_s stored_hits < "$work/stored"
grep_line=$(measure grep -c -i -F Needle-XYZ "$work/100.json")
report "stored search -i 100 MiB" "$stored_s 0" "$grep_line" "goal >= 0.5x, $stored_hits hits" "grep -c -i -F"

report "path .items[].id 120 MiB" "$(measure "$tool" query "$work/120.json" '.items[].id')" \
  "$(measure jq '.items[].id' "$work/120.json")" "goal >= 10x" "jq .items[].id"

filter='[.items[] | select(.active) | .price] | add'
mkdir "$work/jq-store"
"$tool" stored-jq "$work/jq-store" "$work/20.json" "$filter" "$runs" > "$work/stored-jq"
report "jq filter, stored 20 MiB" "$(cat "$work/stored-jq") 0" "$(measure jq "$filter" "$work/20.json")" \
  "goal >= 0.67x" "jq FILTER"

# A cancel 1 to 250 ms into each engine's run; the slowest answer of each, against the goal.
"$tool" cancel | while IFS=$'\t' read -r name slowest counted; do
  met=$(awk -v s="$slowest" 'BEGIN { print (s < 100) ? "met" : "NOT met" }')
  printf '%-30s slowest answer %7s ms over %s cancels (goal < 100 ms: %s)\n' "cancel: $name" "$slowest" "$counted" "$met"
done

#!/usr/bin/env bash
# Trace lookups on answers of 25,000 and of 40,000 spans (some 12 and 20 MiB of OTLP JSON), in
# this run:
#   reading an answer into a trace     vs  jq counting its spans   (goal: faster than jq, peak
#                                                                    RSS below 3x the answer's
#                                                                    size on top of the two
#                                                                    copies the driver holds)
#   every page of the 25,000 spans     (goal: a later page takes no longer as the trace grows:
#     as the trace view loads them      its median within 2 ms, the whole load under 1 s)
#   a cancel while the provider is     (goal: answered within about 10 ms, the time between two
#     asked or the record is pending    looks at the flag: the slowest below 15 ms)
# Times are the fastest of RUNS runs (default 5). jq's time is the shell's around it, start-up
# included; ours is the driver's own around the reading, which leaves out reading the file.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/bin/yorl_bench_trace_lookup
[ -x "$tool" ] || { echo "build first: $tool is missing"; exit 1; }
command -v jq >/dev/null || { echo "jq is missing"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing: install the Debian package time"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}

for spans in 25000 40000; do
  "$tool" make-answer "$work/$spans.json" "$spans"
done

# The fastest of $runs runs of a command, in seconds.
fastest() {
  local best="" start end seconds
  for ((run = 0; run < runs; run++)); do
    start=${EPOCHREALTIME/,/.}
    "$@" > /dev/null
    end=${EPOCHREALTIME/,/.}
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    best=$(awk -v a="$best" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

for spans in 25000 40000; do
  file="$work/$spans.json"
  ours=$("$tool" decode "$file" "$runs")
  jq_seconds=$(fastest jq '[.result.resourceSpans[].scopeSpans[].spans[]] | length' "$file")
  jq_peak=$(peak_kib jq '[.result.resourceSpans[].scopeSpans[].spans[]] | length' "$file")
  python3 - "$spans" "$ours" "$jq_seconds" "$jq_peak" <<'PY'
import json, sys
spans, ours, jq_seconds, jq_peak = sys.argv[1], json.loads(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
mib = 1048576
size = ours["bytes"] / mib
print(f"answer of {spans} spans ({size:.1f} MiB):")
print(f"  ours  {ours['seconds']:.3f} s  peak RSS {ours['peak_rss_kib'] / 1024:.0f} MiB")
print(f"  jq    {jq_seconds:.3f} s  peak RSS {jq_peak / 1024:.0f} MiB")
above = ours["peak_rss_kib"] / 1024 - 2 * size
print(f"  faster than jq: {'met' if ours['seconds'] < jq_seconds else 'NOT met'}; "
      f"memory beyond the driver's two copies {above:.0f} MiB, goal below {3 * size:.0f} MiB: "
      f"{'met' if above < 3 * size else 'NOT met'}")
PY
done

best=""
for ((run = 0; run < runs; run++)); do
  line=$("$tool" pages "$work/25000.json")
  best=$(python3 -c 'import json,sys; a=sys.argv[1]; b=json.loads(sys.argv[2]); print(sys.argv[2] if not a or b["later_median_seconds"] < json.loads(a)["later_median_seconds"] else a)' "$best" "$line")
done
python3 - "$best" <<'PY'
import json, sys
pages = json.loads(sys.argv[1])
total = pages["first_seconds"] + pages["later_median_seconds"] * (pages["pages"] - 1)
print(f"pages of 25,000 spans: {pages['pages']}")
print(f"  first page (read, checked, laid out) {pages['first_seconds'] * 1000:.1f} ms")
print(f"  later pages: median {pages['later_median_seconds'] * 1000:.2f} ms, slowest {pages['later_slowest_seconds'] * 1000:.2f} ms")
met = pages["later_median_seconds"] < 0.002 and total < 1.0
print(f"  whole load about {total:.2f} s; goal (median below 2 ms, whole load below 1 s):", "met" if met else "NOT met")
PY

# Cancels at moments spread over the first 300 ms of lookups that would wait far longer.
"$tool" cancel 20 > "$work/cancel"
python3 - "$work/cancel" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    c = json.loads(line)
    met = c["slowest_seconds"] < 0.015
    print(f"cancel while {c['while']}: median {c['median_seconds'] * 1000:.1f} ms, slowest {c['slowest_seconds'] * 1000:.1f} ms "
          f"over {c['cancels']} cancels; goal (about 10 ms, slowest below 15 ms):", "met" if met else "NOT met")
PY

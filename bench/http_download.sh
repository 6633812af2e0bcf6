#!/usr/bin/env bash
# A 128 MiB body from a server on 127.0.0.1 through start_http into the response store,
# beside `curl -s -o FILE` of the same URL in the same run (best of three rounds each).
# Goal: within 1.5x of curl writing the file; peak RSS bounded by the batches in flight,
# not by the body.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/yorl_bench_http_download
[ -x "$bench" ] || { echo "build first: $bench is missing"; exit 1; }
command -v curl >/dev/null || { echo "curl is missing"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$("$bench" "$work")

python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
mb = 1e6
size = r["bytes"]
ours, curl = r["ours_seconds"], r["curl_seconds"]
p = r["pipeline"]
print(f"{'128 MiB body':<34}{'seconds':>9}{'MB/s':>9}")
print(f"{'start_http into the store':<34}{ours:>9.3f}{size / ours / mb:>9.0f}")
print(f"{'curl -s -o FILE':<34}{curl:>9.3f}{size / curl / mb:>9.0f}")
print("pipeline (ms): " + ", ".join(f"{k} {p[k]:.0f}" for k in
      ["setupMs", "networkMs", "encryptionMs", "sqliteWriteMs", "storageBackpressureMs", "nativeTotalMs"]))
rss = r["peak_rss_kib"] / 1024
print(f"peak RSS: {rss:.0f} MiB (body {size / 1048576:.0f} MiB); during the rounds "
      f"{r['peak_anon_kib'] / 1024:.0f} MiB own memory, {r['peak_file_kib'] / 1024:.0f} MiB mapped files")
ratio = ours / curl
print(f"ratio to curl: {ratio:.2f}x; goal within 1.5x:", "met" if ratio <= 1.5 else "NOT met")
PY

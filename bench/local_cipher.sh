#!/usr/bin/env bash
# Sealing and opening 1 MiB values with the local cipher, beside OpenSSL's own AES-256-GCM
# throughput on the same buffer size, measured in the same run. Target: at least 70%.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/yorl_bench_local_cipher
[ -x "$bench" ] || { echo "build first: $bench is missing"; exit 1; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
"$bench" --benchmark_format=json --benchmark_out_format=json --benchmark_out="$results" >/dev/null 2>&1
openssl_rate() { openssl speed -evp aes-256-gcm -bytes 1048576 -seconds 3 -mr "$@" 2>/dev/null | awk -F: '/^\+F:/ {print $4}'; }
openssl_encrypt=$(openssl_rate)
openssl_decrypt=$(openssl_rate -decrypt)

python3 - "$results" "$openssl_encrypt" "$openssl_decrypt" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    ours = {b["name"].split("/")[0]: b["bytes_per_second"] for b in json.load(f)["benchmarks"]}
reference = {"Seal": float(sys.argv[2]), "Open": float(sys.argv[3])}
mib = 1024 * 1024
print(f"{'1 MiB values':<14}{'ours MiB/s':>12}{'openssl MiB/s':>15}{'ratio':>8}")
worst = 1.0
for name in ("Seal", "Open"):
    ratio = ours[name] / reference[name]
    worst = min(worst, ratio)
    print(f"{name:<14}{ours[name] / mib:>12.0f}{reference[name] / mib:>15.0f}{ratio:>8.0%}")
print("target 70% of openssl:", "met" if worst >= 0.70 else "NOT met")
PY

#!/usr/bin/env bash
# 128 MiB of response body through the content worker (create, 8 MiB appends, finish, full
# read), beside OpenSSL's AES-256-GCM on 256 KiB buffers and a plain sqlite3 insert of the
# same volume as 256 KiB blobs (WAL, synchronous NORMAL), all in this run. Goal: at least
# 60% of the slower reference; peak RSS bounded by the queue of 8 batches, not by the body.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/yorl_bench_response_content
[ -x "$bench" ] || { echo "build first: $bench is missing"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours"
ours=$("$bench" "$work/ours")

openssl_rate=$(openssl speed -evp aes-256-gcm -bytes 262144 -seconds 3 -mr 2>/dev/null | awk -F: '/^\+F:/ {print $4}')

sqlite_start=$(date +%s.%N)
sqlite3 "$work/plain.sqlite3" >/dev/null <<'SQL'
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE chunks(i INTEGER PRIMARY KEY, b BLOB NOT NULL);
BEGIN;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 511)
INSERT INTO chunks SELECT x, randomblob(262144) FROM n;
COMMIT;
SQL
sqlite_end=$(date +%s.%N)

python3 - "$ours" "$openssl_rate" "$sqlite_start" "$sqlite_end" <<'PY'
import json, sys
ours = json.loads(sys.argv[1])
mb = 1e6
size = ours["bytes"]
openssl = float(sys.argv[2]) / mb
sqlite = size / (float(sys.argv[4]) - float(sys.argv[3])) / mb
write = size / ours["write_seconds"] / mb
read = size / ours["read_seconds"] / mb
slower = min(openssl, sqlite)
print(f"{'128 MiB body':<28}{'MB/s':>10}")
print(f"{'ours: create/append/finish':<28}{write:>10.0f}")
print(f"{'ours: the appends alone':<28}{size / ours['append_seconds'] / mb:>10.0f}")
print(f"{'ours: full read':<28}{read:>10.0f}")
print(f"{'openssl aes-256-gcm 256 KiB':<28}{openssl:>10.0f}")
print(f"{'sqlite3 blob insert':<28}{sqlite:>10.0f}")
rss = ours["peak_rss_kib"] / 1024
print(f"peak RSS: {rss:.0f} MiB (body {size / 1048576:.0f} MiB)")
worst = min(write, read) / slower
print(f"slowest of ours is {worst:.0%} of the slower reference; goal 60%:", "met" if worst >= 0.60 else "NOT met")
PY

#!/usr/bin/env bash
# Request history: 10,000 appends and page-by-page listing (with and without a search) at
# four checkpoints, beside the sqlite3 shell doing the same number of single-row
# transactions into a plain table of the same shape (no encryption, no summaries) with the
# same settings (WAL, synchronous FULL), then reading it back in pages of 50 by the same
# keyset ordering. Rates should stay flat from checkpoint to checkpoint and the file
# should grow linearly; compare the append rate with the shell's.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/yorl_bench_history
[ -x "$bench" ] || { echo "build first: $bench is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "ours (encrypted records, summaries, pruning on every append):"
"$bench" "$work/ours"

echo "sqlite3 shell (plain rows):"
python3 - "$work/plain.sqlite3" <<'PY'
import os, subprocess, sys, time
path = sys.argv[1]
def shell(sql):
    subprocess.run(["sqlite3", path], input=sql.encode(), check=True, stdout=subprocess.DEVNULL)
shell("PRAGMA journal_mode=WAL; CREATE TABLE e(workspace_id TEXT, id TEXT, payload BLOB, started_at INTEGER, "
      "summary BLOB, PRIMARY KEY(workspace_id,id)); CREATE INDEX t ON e(workspace_id, started_at DESC, id DESC);")
total, step, done = 10000, 2500, 0
for checkpoint in range(step, total + 1, step):
    rows = "".join(f"BEGIN; INSERT INTO e VALUES('w','entry-{100000 + i}',randomblob(1400),{i * 10},randomblob(320)); COMMIT;\n"
                   for i in range(done, checkpoint))
    start = time.perf_counter()
    shell("PRAGMA synchronous=FULL;\n" + rows)
    append = (checkpoint - done) / (time.perf_counter() - start)
    done = checkpoint
    pages = ["SELECT id,summary FROM e WHERE workspace_id='w' AND started_at<=9223372036854775807 ORDER BY started_at DESC, id DESC LIMIT 51;"]
    for n in range(50, checkpoint, 50):
        at = (checkpoint - n) * 10
        pages.append(f"SELECT id,summary FROM e WHERE workspace_id='w' AND started_at<={at} AND (started_at<{at} OR id<'entry-{100000 + checkpoint - n}') ORDER BY started_at DESC, id DESC LIMIT 51;")
    start = time.perf_counter()
    shell("\n".join(pages))
    listing = checkpoint / (time.perf_counter() - start)
    size = sum(os.path.getsize(path + s) for s in ("", "-wal") if os.path.exists(path + s))
    print(f"entries={checkpoint} append_per_s={append:.0f} list_per_s={listing:.0f} db_bytes={size}")
PY

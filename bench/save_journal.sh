#!/usr/bin/env bash
# Draft commits of a workspace holding a 53 MiB kept text, beside those of one without: the two
# medians should be alike (see bench/save_journal.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/yorl_bench_save_journal
[ -x "$bench" ] || { echo "build first: $bench is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" "$work/run"

#!/usr/bin/env bash
# Importing a generated OpenAPI 3 document of about 11 MB (2,600 paths, 5,200 operations, 2,000
# shared component schemas (half of them referring to records of the other half), every operation with parameters,
# a JSON body and responses) beside `jq empty` reading the same file. Goal: the whole import
# within 2 s.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/yorl_bench_openapi_import
[ -x "$bench" ] || { echo "build first: $bench is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/openapi_generate.py "$work/large.json"

echo "ours (parse, reference walk, model, project, answer):"
"$bench" "$work/large.json"

echo "jq empty:"
start=$(date +%s.%N)
jq empty "$work/large.json"
end=$(date +%s.%N)
python3 -c "print(f'total_s={$end - $start:.3f}')"

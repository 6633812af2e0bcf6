#!/usr/bin/env bash
# The GraphQL views' schema work on generated schemas, each beside graphql-js building and
# validating the same schema from its SDL in the same run (medians of 5, each on a fresh schema):
#   the explorer's statistics of the shown type (its depth chain), the variables dock's hints of
#   a generated filter input, and the type registry's search.
# Goal: each at most 100 ms, the time one click or key may take, whatever the schema's shape.
# Then the typing case: 40 keys into the Query tab's query editor and into its variables JSON
# editor while the operation declares variables, in jsdom, each key drawn at once; the median and
# slowest key. Goal: a key well under the 25 ms between the keys of a fast typist or auto-type.
# Needs the interface's packages (web/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules/vite ] || { echo "install first: web/node_modules is missing"; exit 1; }
node bench/graphql_schema.mjs 5

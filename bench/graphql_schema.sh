#!/usr/bin/env bash
# The GraphQL views' schema work on generated schemas, each beside graphql-js building and
# validating the same schema from its SDL in the same run (medians of 5, each on a fresh schema):
#   the explorer's statistics of the shown type (its depth chain), the variables dock's hints of
#   a generated filter input, and the type registry's search.
# Goal: each at most 100 ms, the time one click or key may take, whatever the schema's shape.
# Then the typing case: 40 keys into the Query tab's query editor and into its variables JSON
# editor while the operation declares variables, in jsdom, each key drawn at once; the median and
# slowest key. Goal: a key well under the 25 ms between the keys of a fast typist or auto-type.
# Then in the real window: real keys 25 ms apart (xdotool) into the query and variables editors of
# a request made from a connection to a loopback server's generated schema of filter inputs; the
# lag after the last key.
# Needs the interface's packages (web/node_modules); the window part the test build.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules/vite ] || { echo "install first: web/node_modules is missing"; exit 1; }
node bench/graphql_schema.mjs 5
# The same typing in the real window (goal: the editor shows the last key within 0.05 s), when the
# test build is there.
if [ -x build/bin/yorl-automation ] && command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  echo
  xvfb-run -a -s "-screen 0 1440x900x24" node bench/graphql_typing_window.mjs 40 4 3
else
  echo "typing in the window: skipped (needs build/bin/yorl-automation, xvfb-run and xdotool)"
fi

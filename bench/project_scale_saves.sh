#!/usr/bin/env bash
# The page's own work of a project of 10,000 small requests, in Node over the persistence
# manager and the desktop backend on files in memory: the load (with the save after it, which
# writes nothing), saves after one rename each, taking in one file another program changed and
# the save after that. One line a step, in milliseconds.
# Goal: a save after an edit grows with the documents that changed, not with every document.
# Needs the interface's packages (web/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules/vitest ] || { echo "install first: web/node_modules is missing"; exit 1; }
# The case imports the interface's test helpers by the interface's own paths: it runs from
# within web/src for the length of the run.
case_file="$PWD/web/src/features/persistence/project-scale-saves.bench.ts"
cp bench/project_scale_saves.bench.ts "$case_file"
trap 'rm -f "$case_file"' EXIT
cd web
VITE_CONFIG_NATIVE_IGNORE_WARNING=true npx vitest bench --run src/features/persistence/project-scale-saves.bench.ts 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' | grep ' ms$'

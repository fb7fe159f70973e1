#!/usr/bin/env bash
# clang-tidy-19 with the repository's .clang-tidy over the dev build's compilation database; any
# finding fails. Needs a configured and built dev preset (the generated headers).
#
#   bash scripts/tidy.sh          every file the dev build compiles: the program, hubctl, tests, benches
#   bash scripts/tidy.sh --ci     the program's own sources (src/) only, as CI runs it
#
# The tidy preset (cmake --preset tidy) does the same during a build, file by file as it compiles.
set -euo pipefail
cd "$(dirname "$0")/.."

files='.*'
if [ "${1:-}" = "--ci" ]; then
  files="^$PWD/src/"
fi
start=$(date +%s)
run-clang-tidy-19 -p build/dev -j "$(nproc)" -quiet -warnings-as-errors='*' "$files"
echo "clang-tidy: $(($(date +%s) - start)) s"

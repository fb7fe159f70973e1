#!/usr/bin/env bash
# clang-tidy-19 with the repository's .clang-tidy over the dev build's compilation database; any
# finding fails. Needs a configured and built dev preset (the generated headers).
#
#   bash scripts/tidy.sh          every file the dev build compiles: the program, hubctl, tests, benches
#   bash scripts/tidy.sh --ci     the program's own sources (src/) only, as CI runs it
#
# Each file is checked once, on every core; the files that include the most headers go first, so that
# no long file is left running alone at the end. The tidy preset (cmake --preset tidy) does the same
# check during a build, file by file as it compiles.
set -euo pipefail
cd "$(dirname "$0")/.."

under="$PWD/"
if [ "${1:-}" = "--ci" ]; then
  under="$PWD/src/"
fi
start=$(date +%s)
# Files of the compilation database under $under, most included headers first (ninja keeps each
# object's headers from the last build; a file not built yet counts as none).
mapfile -t files < <(ninja -C build/dev -t deps 2>/dev/null | python3 -c '
import json, sys
under = sys.argv[1]
headers, obj = {}, None
for line in sys.stdin:
    if line and not line[0].isspace():
        obj = line.split(":", 1)[0]
        headers[obj] = 0
    elif line.strip() and obj:
        headers[obj] += 1
seen = {}
for entry in json.load(open("build/dev/compile_commands.json")):
    path = entry["file"]
    if path.startswith(under) and path not in seen:
        seen[path] = headers.get(entry.get("output", ""), 0)
for path in sorted(seen, key=lambda p: -seen[p]):
    print(path)
' "$under")
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no files to check; configure and build the dev preset first (cmake --preset dev)" >&2
  exit 1
fi
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy-19 -p build/dev --quiet --warnings-as-errors='*' \
    > >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=') \
    2>&1 || status=$?
wait $! || true
echo "clang-tidy: ${#files[@]} files, $(($(date +%s) - start)) s"
exit "$status"

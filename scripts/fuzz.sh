#!/usr/bin/env bash
# Builds the libFuzzer targets (in the asan preset's build: clang-19 with address and undefined-behaviour
# sanitizers, the same build that runs the unit tests under them) and runs each of them for a while.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   each target for SECONDS (default 60) on its kept corpus
#   scripts/fuzz.sh --ci [SECONDS]          each target briefly (default 5) on its seeds alone
#
# The kept corpus, build/fuzz/corpus/TARGET, grows from run to run. The seeds in fuzz/corpus/TARGET
# (committed and small, including every input that ever crashed a target) are read on every run. A
# crash or a broken property stops that target, leaves its input in build/fuzz/crashes/TARGET/ and
# fails the script: fix the fault, then add the input to the seeds. The last lines give the
# executions and the time of each target.
set -euo pipefail
cd "$(dirname "$0")/.."

ci=0
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
fi
default_seconds=60
[ "$ci" = 1 ] && default_seconds=5
seconds=${1:-$default_seconds}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ls fuzz/corpus)
fi

[ -f build/asan/CMakeCache.txt ] || cmake --preset asan >/dev/null
cmake --build --preset asan --target hub_fuzzers -j "${HUB_FUZZ_JOBS:-$(nproc)}"

failed=0
summary=()
for target in "${targets[@]}"; do
  crashes=build/fuzz/crashes/$target
  mkdir -p "$crashes"
  if [ "$ci" = 1 ]; then
    corpus=$(mktemp -d)
  else
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
  fi
  log=build/fuzz/$target.log
  start=$(date +%s)
  status=0
  # New inputs go into the first folder only: the seeds stay as committed.
  "build/asan/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - start))
  [ "$ci" = 1 ] && rm -rf "$corpus"
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-28s %12s executions %6s s' "$target" "${executions:-?}" "$took")")
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "== $target failed (status $status); its log: $log" >&2
    tail -n 30 "$log" >&2
  fi
done
printf '%s\n' "${summary[@]}"
exit "$failed"

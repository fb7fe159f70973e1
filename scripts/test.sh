#!/usr/bin/env bash
# Installs what is needed, builds the dev and sanitizer builds, and runs every test:
# unit, integration, page (headless Chromium) and window (Xvfb) tests under CTest in the dev build,
# and the unit tests again under address and undefined-behaviour sanitizers; clang-tidy over the
# program's sources; a short run of every fuzz target. Then the production build, and the Windows cross build with
# its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
for dir in tests/page devsite/tests; do
  if [ -f "$dir/package.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done

jobs=$(nproc)
# Every test runs once: a failure is a fault to find. Tests that share a machine-wide resource (the
# fixed demo ports, the shared Xvfb display, the Wine prefix) say so with RESOURCE_LOCK or RUN_SERIAL,
# and CTest runs them one at a time.
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"

# clang-tidy-19 on the program's own sources (scripts/tidy.sh without --ci checks the tests too).
bash scripts/tidy.sh --ci

# Each libFuzzer target for a few seconds on its committed seeds, every past crash input among them
# (scripts/fuzz.sh SECONDS runs them for longer on a kept corpus).
HUB_FUZZ_JOBS=$jobs bash scripts/fuzz.sh --ci 5

# The production build has no tests of its own, but it must build: optimised, the compiler finds more
# (maybe-uninitialised values, for one), and every warning is an error.
cmake --preset release
cmake --build --preset release -j "$jobs"

# The Windows cross build and its tests under Wine.
bash scripts/test-windows.sh

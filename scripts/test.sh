#!/usr/bin/env bash
# Installs what is needed, builds the dev and sanitizer builds, and runs every test:
# unit, integration, page (headless Chromium) and window (Xvfb) tests under CTest in the dev build,
# and the unit tests again under address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
for dir in tests/page devsite/tests; do
  if [ -f "$dir/package.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done

jobs=$(nproc)
# A test that fails is run once more before the run counts as failed: a few tests share machine-wide
# resources (fixed demo ports, a loaded machine) and one of the install tests is known to be flaky
# under the sanitizers. A real fault fails both times.
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs" --repeat until-pass:2

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs" --repeat until-pass:2

# The Windows cross build and its tests under Wine.
bash scripts/test-windows.sh

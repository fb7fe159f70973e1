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
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"

# The Windows cross build and its tests under Wine.
bash scripts/test-windows.sh

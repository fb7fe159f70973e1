#!/usr/bin/env bash
# The Windows build: cross-compiles corvane-hub.exe, hubctl.exe and the tests with MinGW-w64 and runs
# them under Wine.
# The libraries are built once into build/windows-deps (scripts/windows-deps.sh) and reused after.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
t0=$(date +%s)
bash scripts/windows-deps.sh
# The WebView2 SDK for corvane-hub.exe; without `dotnet` the build goes on without the window program.
status=0
bash scripts/webview2-sdk.sh || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
  exit "$status"
fi
t1=$(date +%s)
cmake --preset windows
cmake --build --preset windows -j "$jobs"
t2=$(date +%s)
# A bound on the whole run, so that a stuck Wine process can never stall CI.
timeout 1200 ctest --preset windows -j "$jobs"
t3=$(date +%s)
echo "windows: libraries $((t1 - t0)) s, build $((t2 - t1)) s, tests under Wine $((t3 - t2)) s"

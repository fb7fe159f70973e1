#!/usr/bin/env bash
# Builds the dev profile and runs Corvane Hub.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
exec ./build/dev/src/corvane-hub "$@"

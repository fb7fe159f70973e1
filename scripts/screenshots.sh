#!/usr/bin/env bash
# Makes the README's screenshots (docs/*.png) from the real Hub window under Xvfb, beside the demo site.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)" --target corvane-hub hubctl
python3 devsite/screenshots.py "$@"

#!/usr/bin/env bash
# Builds the dev profile and runs Corvane Hub beside the local demo site (devsite/): the site on
# http://localhost:5174 and the download website on http://localhost:5175, both on 127.0.0.1 only.
# The devsite stops when the Hub closes.
#
#   bash scripts/run.sh            the Hub with the demo site
#   bash scripts/run.sh --offline  the Hub with the site down: the offline launcher
set -euo pipefail
cd "$(dirname "$0")/.."

offline=0
for arg in "$@"; do
  case "$arg" in
    --offline) offline=1 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $arg (use --offline or nothing)" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)" --target corvane-hub

hub=./build/dev/src/corvane-hub
if [ "$offline" -eq 1 ]; then
  echo "Running the Hub with the site down: the window shows the offline launcher."
  exec "$hub"
fi

log=build/dev/devsite.log
ready=$(mktemp)
python3 devsite/server.py --keys build/dev/keys >"$ready" 2>"$log" &
devsite=$!
stop_devsite() {
  kill "$devsite" 2>/dev/null || true
  wait "$devsite" 2>/dev/null || true
  rm -f "$ready"
}
trap stop_devsite EXIT
trap 'exit 130' INT TERM

# The devsite prints one line when both servers listen (it signs its installers first).
for _ in $(seq 1 300); do
  if [ -s "$ready" ]; then break; fi
  if ! kill -0 "$devsite" 2>/dev/null; then
    echo "The demo site did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$ready" ]; then
  echo "The demo site did not start within 30 s; its log is $log" >&2
  exit 1
fi
echo "Demo site on http://localhost:5174 (download website on http://localhost:5175); its log: $log"
status=0
"$hub" || status=$?
exit "$status"

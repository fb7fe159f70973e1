#!/bin/sh
# Corvane Hub @VERSION@ demo installer (Linux stand-in for the Hub's own installer).
# It replaces nothing: it notes that it ran, with the switches the Hub handed it, and, on a desktop,
# says so in a small window. That is enough to show the whole update path working.
log="${XDG_STATE_HOME:-$HOME/.local/state}/corvane-demo/hub-update.log"
mkdir -p "$(dirname "$log")"
printf '%s\tCorvane Hub @VERSION@ installer ran with:%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$(printf ' %s' "$@")" >>"$log"
echo "Corvane Hub @VERSION@ installer ran (demo: nothing was replaced)"
if [ -n "${DISPLAY:-}" ] && [ -z "${CORVANE_DEMO_QUIET:-}" ] && command -v xmessage >/dev/null 2>&1; then
    xmessage -center -timeout 8 "Corvane Hub @VERSION@ installer ran (demo: nothing was replaced)" &
fi
exit 0

#!/usr/bin/env bash
# Starts (start FILE) or stops (stop FILE) the one Xvfb that all window tests share.
# FILE receives the display name; FILE.pid the server's process id.
set -euo pipefail
action=$1
file=$2
case "$action" in
start)
  rm -f "$file" "$file.pid"
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 50); do
      if xdpyinfo -display ":$n" >/dev/null 2>&1; then
        echo ":$n" >"$file"
        echo "$pid" >"$file.pid"
        exit 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "could not start Xvfb" >&2
  exit 1
  ;;
stop)
  [ -f "$file.pid" ] && kill "$(cat "$file.pid")" 2>/dev/null || true
  rm -f "$file" "$file.pid"
  ;;
esac

#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR), with settings that keep
# Wine fast and deterministic:
#   wine-run.sh WINEPREFIX PROGRAM [ARGS...]   run PROGRAM
#   wine-run.sh WINEPREFIX --start             make the prefix if needed, start a persistent wineserver
#   wine-run.sh WINEPREFIX --stop              stop that wineserver
# The prefix is throwaway and lives in the build tree. No DISPLAY: nothing here needs a window, and
# Wine must not open dialogs. mscoree and mshtml are disabled (no Mono or Gecko download prompts), and
# winedbg too: otherwise a crashing child starts a debugger that holds our pipes open.
set -euo pipefail
prefix=$1; shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A fixed locale with UTF-8 as the Unix code page: Wine then maps Unix file names and arguments to
# UTF-16 exactly, so files the tests make with non-ASCII names are the same files inside Wine.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

case "${1:-}" in
  --start)
    # Everything started here outlives this script; none of it may keep CTest's output pipes open.
    exec </dev/null >/dev/null 2>&1
    mkdir -p "$prefix"
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot --init
      # The first boot finishes in the background: wait until its server has written the prefix.
      "$wineserver" -w
    fi
    "$wineserver" -p || true   # fails when one is already running for this prefix, which is as good
    # Wine starts its desktop process (explorer.exe /desktop) on demand for the first program that
    # needs it, hands it that program's standard handles, and ends it a few seconds after the last
    # program has gone. Started on demand by an installer run with pipes, it would hold the pipes open
    # and keep the install step waiting. So one idle program (ping, quiet) runs for the whole session,
    # started here with none of our handles: the desktop process starts once, now, and lives until
    # --stop ends everything with the server.
    if ! pgrep -f 'ping.exe -n 999999 127.0.0.1' >/dev/null; then
      setsid "$wine" ping -n 999999 127.0.0.1 &
    fi
    # Its start also brings up Wine's own services. Wait until the desktop process is there.
    for _ in $(seq 1 100); do
      pgrep -f 'explorer.exe /desktop' >/dev/null && break
      sleep 0.1
    done
    ;;
  --stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
  *)
    # Wine's own helper processes (services, device drivers) can be started by any program and
    # inherit its standard handles; on CTest's pipes they would keep the test "running" after the
    # program has exited. The program's output goes through files instead, copied out once it exits.
    out=$(mktemp)
    err=$(mktemp)
    trap 'rm -f "$out" "$err"' EXIT
    status=0
    "$wine" "$@" >"$out" 2>"$err" || status=$?
    cat "$out"
    cat "$err" >&2
    exit "$status"
    ;;
esac

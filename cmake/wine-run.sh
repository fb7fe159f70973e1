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
    # One program start brings up Wine's own services before the tests run.
    "$wine" cmd /c exit 0
    # Wine starts its desktop process (explorer.exe /desktop) for the first program that makes a window
    # and hands it that program's standard handles: started from a GUI installer run with pipes, it
    # would hold them open for as long as the server lives. Start it now, holding nothing of ours.
    if ! pgrep -f 'explorer.exe /desktop' >/dev/null; then
      setsid "$wine" explorer.exe /desktop &
    fi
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

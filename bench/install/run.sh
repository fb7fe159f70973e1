#!/usr/bin/env bash
# Install benchmark: `hubctl invoke install_app` for a 256 MiB installer served from 127.0.0.1
# (download + verify + save + run of a trivial installer), side by side with the same install whose
# download breaks twice and goes on each time, and with the pipeline a user could script:
# curl -o FILE URL && minisign -Vm FILE -p KEY && sh FILE /S. The sides run alternately (compare.py);
# each program's peak resident memory comes from /usr/bin/time -f %M.
#
# Usage: bench/install/run.sh [SIZE_MIB] [RUNS]      (not run in CI; needs port 5199 free)
# It builds its own optimised hubctl in build/bench-install, whose download origin and installer key
# point at this benchmark's server and key pair.
set -euo pipefail

size_mib=${1:-256}
runs=${2:-5}
port=5199
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/hub-bench-install.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The key pair and the installer: a script that exits at once, padded to the size.
minisign -G -W -f -p "$work/bench.pub" -s "$work/bench.key" >/dev/null
installer="$work/served-installer"
printf '#!/bin/sh\nexit 0\n' >"$installer"
head -c $((size_mib * 1024 * 1024 - 17)) /dev/zero >>"$installer"
minisign -S -s "$work/bench.key" -m "$installer" -x "$work/served.minisig" >/dev/null

build="$root/build/bench-install"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUB_PROFILE=dev \
    -DHUB_BUILD_TESTS=OFF -DHUB_BUILD_WINDOW=OFF -DHUB_BUILD_BENCH=OFF -DHUB_WERROR=OFF \
    -DHUB_DOWNLOAD_ORIGIN="http://127.0.0.1:$port" -DHUB_INSTALLER_PUBKEY="$(base64 -w0 "$work/bench.pub")" >/dev/null
cmake --build "$build" --target hubctl >/dev/null
hubctl="$build/src/tools/hubctl"

# While this file exists the server breaks each answer for the installer at the next third of the file.
drops="$work/drops-on"
python3 "$root/bench/install/serve.py" "$port" "$installer" "$work/served.minisig" "$drops" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q ready "$work/server.log" 2>/dev/null && break; sleep 0.1; done

url="http://127.0.0.1:$port/download/talvex/windows"
mkdir -p "$work/hub-tmp" "$work/naive"
cp "$work/served.minisig" "$work/naive/Talvex-Setup.exe.minisig"
peak="/usr/bin/time -f %M -a -o \"\$PEAK_FILE\""
hub_cmd="TMPDIR='$work/hub-tmp' $peak '$hubctl' invoke install_app '{\"appId\":\"talvex\"}'"
# The waits before the two continuations (1 s and 2 s) are part of this side's time.
resumed_cmd="touch '$drops'; TMPDIR='$work/hub-tmp' $peak '$hubctl' invoke install_app '{\"appId\":\"talvex\"}' >'$work/resumed.out'; rm -f '$drops'; tail -1 '$work/resumed.out' | grep -qF '{\"ok\":null}'"
naive_cmd="cd '$work/naive' && $peak curl -sf -o Talvex-Setup.exe '$url' && $peak minisign -Vm Talvex-Setup.exe -p '$work/bench.pub' -q && $peak sh Talvex-Setup.exe /S"

# One checked run of the hub before timing.
if ! TMPDIR="$work/hub-tmp" "$hubctl" invoke install_app '{"appId":"talvex"}' | tail -1 | grep -q '{"ok":null}'; then
    echo "hubctl install_app did not succeed" >&2
    exit 1
fi

if ! PEAK_FILE=/dev/null bash -c "$resumed_cmd"; then
    echo "hubctl install_app with two breaks did not succeed" >&2
    exit 1
fi

echo "${size_mib} MiB, ${runs} rounds"
python3 "$root/bench/install/compare.py" "$runs" "hubctl install_app, 2 breaks" "$resumed_cmd" \
    "hubctl install_app" "$hub_cmd" "curl + minisign + sh" "$naive_cmd"

#!/usr/bin/env bash
# Makes a Windows release of the Hub from a finished Windows build:
#
#   OUT/Corvane-Hub-VERSION-setup.exe           the setup program
#   OUT/Corvane-Hub-VERSION-setup.exe.minisig   its detached minisign signature (the update key)
#   OUT/windows-x86_64.json                     the update feed's answer for the windows-x86_64 target
#
#   scripts/release-windows.sh [--build DIR] [--key FILE] [--version X.Y.Z] [--url-base URL] [--notes TEXT] OUT
#
# --build     the Windows build folder (default build/windows; it must have made its setup program once)
# --key       the minisign secret key that update packages are signed with: the maker supplies the
#             production key; the default is the development key of the build (DIR/keys/update.key)
# --version   the version the setup installs and the feed offers (default: the build's own). A real
#             release is built from sources at that version; a different one here is for demonstrations.
# --url-base  where the setup will be downloaded from; the feed names URL-BASE/Corvane-Hub-VERSION-setup.exe
#             (default: the development site's download route, http://localhost:5174/api/hub/download)
# --notes     the release notes in the feed
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/windows
key=
version=
url_base=http://localhost:5174/api/hub/download
notes=
while [ $# -gt 1 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --url-base) url_base=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) echo "release-windows: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ $# -ne 1 ]; then
  sed -n '2,20p' "$0" >&2
  exit 2
fi
out=$1
defines="$build/setup-defines.txt"
if [ ! -f "$defines" ]; then
  echo "release-windows: $defines is missing: build the Windows setup program first (scripts/test-windows.sh)" >&2
  exit 1
fi
built_version=$(sed -n 's/^-DVERSION=//p' "$defines")
version=${version:-$built_version}
key=${key:-$build/keys/update.key}
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "release-windows: the version must be MAJOR.MINOR.PATCH, not '$version'" >&2
  exit 2
fi
[ -f "$key" ] || { echo "release-windows: no signing key at $key" >&2; exit 1; }

mkdir -p "$out"
name="Corvane-Hub-$version-setup.exe"
mapfile -t args < <(grep -v '^-DVERSION=' "$defines" | sed '/^$/d')
makensis -V2 "-DOUT=$out/$name" "-DVERSION=$version" "${args[@]}" resources/windows/setup.nsi
# A production key asks for its password here; the development keys have none.
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "Corvane Hub $version for Windows"
python3 - "$out" "$name" "$version" "$url_base" "$notes" <<'PY'
import base64, datetime, json, sys
from pathlib import Path
out, name, version, url_base, notes = sys.argv[1:]
signature = (Path(out) / (name + ".minisig")).read_bytes()
feed = {
    "version": version,
    "notes": notes or f"Corvane Hub {version}",
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"windows-x86_64": {"url": f"{url_base}/{name}", "signature": base64.b64encode(signature).decode()}},
}
(Path(out) / "windows-x86_64.json").write_text(json.dumps(feed, indent=2) + "\n")
PY
echo "release-windows: $out/$name, its signature and windows-x86_64.json (version $version)"

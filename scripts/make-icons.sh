#!/usr/bin/env bash
# Makes the packaging icons from the one master image, resources/packaging/corvane.svg, into
# resources/packaging/icons/: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico (16 to
# 256 pixels). The results are committed; run this again only when the master image changes.
# Needs Debian's librsvg2-bin (rsvg-convert), imagemagick (convert) and icnsutils (png2icns).
set -euo pipefail
cd "$(dirname "$0")/.."
master=resources/packaging/corvane.svg
out=resources/packaging/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$master" -o "$work/$size.png"
done
# Fixed metadata, so that the same master gives the same bytes.
strip() { convert "$1" -strip -define png:exclude-chunks=date,time "$2"; }
strip "$work/32.png" "$out/32x32.png"
strip "$work/128.png" "$out/128x128.png"
strip "$work/256.png" "$out/128x128@2x.png"
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" \
  -strip "$out/icon.ico"
png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null
ls -l "$out"

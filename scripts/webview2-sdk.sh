#!/usr/bin/env bash
# Restores the Edge WebView2 SDK (the NuGet package Microsoft.Web.WebView2, BSD-licensed) with the
# machine's `dotnet` and keeps what the Windows window needs from it:
#
#   CACHE_DIR/webview2/include/WebView2.h, WebView2EnvironmentOptions.h
#   CACHE_DIR/webview2/x64/WebView2Loader.dll    (shipped beside corvane-hub.exe)
#   CACHE_DIR/webview2/LICENSE.txt, version.txt
#
#   scripts/webview2-sdk.sh [CACHE_DIR]     (default: build/windows-deps)
#
# Exit status 0 when the SDK is there afterwards; 3 when `dotnet` is missing (the caller builds the
# Windows parts without the window); 1 when the restore failed (what it printed is shown).
set -euo pipefail
cd "$(dirname "$0")/.."
version=1.0.4314.35 # pinned: the newest version the NuGet registry served that restores
root=$(realpath -m "${1:-build/windows-deps}")
out="$root/webview2"

if [ -f "$out/.complete" ] && [ "$(cat "$out/version.txt")" = "$version" ]; then
  echo "webview2-sdk: reusing $out ($version)"
  exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
  echo "webview2-sdk: the .NET SDK (dotnet) is not installed, so the WebView2 SDK cannot be restored;" \
       "the Windows build goes on without corvane-hub.exe" >&2
  exit 3
fi
rm -rf "$out" "$root/nuget"
mkdir -p "$out/include" "$out/x64" "$root/nuget"
# The restore project needs a target framework; the SDK's own major version always exists.
tfm="net$(dotnet --version | cut -d. -f1).0"
log=$(mktemp)
if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore cmake/webview2/restore.proj \
    --packages "$root/nuget" -p:HubTargetFramework="$tfm" -p:HubWebView2Version="$version" \
    -p:BaseIntermediateOutputPath="$root/nuget/obj/" >"$log" 2>&1; then
  echo "webview2-sdk: restoring Microsoft.Web.WebView2 $version failed; dotnet restore printed:" >&2
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
package="$root/nuget/microsoft.web.webview2/$version"
cp "$package/build/native/include/WebView2.h" "$package/build/native/include/WebView2EnvironmentOptions.h" \
  "$out/include/"
cp "$package/build/native/x64/WebView2Loader.dll" "$out/x64/"
# The SDK's header includes "EventToken.h"; MinGW-w64 names it eventtoken.h, which a case-sensitive
# file system does not find under the other name.
mkdir -p "$out/compat"
printf '#pragma once\n#include <eventtoken.h>\n' >"$out/compat/EventToken.h"
cp "$package/LICENSE.txt" "$out/"
echo "$version" >"$out/version.txt"
rm -rf "$root/nuget"
touch "$out/.complete"
echo "webview2-sdk: Microsoft.Web.WebView2 $version in $out"

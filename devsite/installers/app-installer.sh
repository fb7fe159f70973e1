#!/bin/sh
# Corvane demo installer for @NAME@ @VERSION@ (Linux test installer).
# Run with /S it installs silently, as the real installers do: it puts the app's program in place and
# registers the app's Uninstall entry in the registry stand-in, then exits 0. Its output is piped to the
# Hub and never shown.
set -eu

if [ "${1:-}" != "/S" ]; then
    echo "@NAME@ setup: run with /S for a silent install" >&2
    exit 2
fi

name='@NAME@'
version='@VERSION@'
dir="${XDG_DATA_HOME:-$HOME/.local/share}/corvane-demo/$name"
program="$dir/$name"

mkdir -p "$dir"
cat >"$program.new" <<'APP'
#!/bin/sh
# @NAME@ @VERSION@, a Corvane demo app: it notes that it started and, on a desktop, says so in a small window.
log="${XDG_STATE_HOME:-$HOME/.local/state}/corvane-demo/launches.log"
mkdir -p "$(dirname "$log")"
printf '%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" '@ID@' '@VERSION@' >>"$log"
echo "@NAME@ @VERSION@ started"
if [ -n "${DISPLAY:-}" ] && [ -z "${CORVANE_DEMO_QUIET:-}" ] && command -v xmessage >/dev/null 2>&1; then
    exec xmessage -center -timeout 6 "@NAME@ @VERSION@ is running (Corvane demo app)"
fi
APP
chmod 755 "$program.new"
mv -f "$program.new" "$program"

# Registry stand-in: Windows Registry Editor 5.00 text. The app's key is replaced as a whole; every
# other key is kept as it was.
reg_dir="${XDG_CONFIG_HOME:-$HOME/.config}/corvane"
reg="$reg_dir/registry.reg"
key="HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"
reg_text() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }

mkdir -p "$reg_dir"
tmp="$reg.$$.new"
{
    if [ -s "$reg" ]; then
        # Line ends are written as LF whatever the file had.
        KEY="[$key]" awk '
            { sub(/\r$/, "") }
            /^\[/ { skip = (tolower($0) == tolower(ENVIRON["KEY"])) }
            !skip { print }
        ' "$reg"
    else
        printf 'Windows Registry Editor Version 5.00\n'
    fi
    printf '\n[%s]\n' "$key"
    printf '"DisplayName"="%s"\n' "$(reg_text "$name")"
    printf '"InstallLocation"="%s"\n' "$(reg_text "$dir")"
    printf '"MainBinaryName"="%s"\n' "$(reg_text "$name")"
    printf '"DisplayVersion"="%s"\n' "$(reg_text "$version")"
    printf '"Publisher"="Corvane"\n'
} >"$tmp"
mv -f "$tmp" "$reg"
exit 0

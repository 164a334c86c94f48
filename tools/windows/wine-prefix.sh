#!/usr/bin/env bash
# Makes a wine prefix for the Windows tests, once (safe when several tests start at the same time): a
# 64-bit prefix whose Arial and MS Sans Serif are Liberation Sans, as fontconfig maps them on Linux; wine
# ships neither. This is a test setting: a club's Windows has both fonts.
#
#   bash tools/windows/wine-prefix.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "${1:?usage: wine-prefix.sh PREFIX}")
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.tessaro-ready" ] && exit 0
rm -rf "$prefix"
# A WINEPATH of Z: folders breaks the making of a prefix, which has no Z: yet.
unset WINEPATH
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
timeout 120 wineboot --init >"$prefix.log" 2>&1 ||
    { cat "$prefix.log" >&2; echo "wine-prefix.sh: wineboot failed for $prefix" >&2; exit 1; }
for font in Arial "MS Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2"; do
    timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "Liberation Sans" /f \
        >>"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; echo "wine-prefix.sh: setting the font $font failed" >&2; exit 1; }
done
timeout 60 wineserver -w
touch "$prefix/.tessaro-ready"

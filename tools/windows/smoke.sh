#!/usr/bin/env bash
# End-to-end smoke test of the Windows package under wine and a virtual screen of its own (Xvfb): the zip
# is unzipped into C:\Tessaro of a fresh wine prefix with nothing else installed, a simulated antenna
# driver is put beside tessaro.exe, and the window is driven with xdotool as a volunteer would: the
# window's inner area, a registration through the driver (started with Enter on the focused "Starten"),
# "Afprinten" without a printer saving the PDF, "Wissen" answered "Nee" and then "Ja", and "Einde"
# (tools/windows/wine-desk.sh). setup-test.sh runs the same in the folder the setup program installs.
#
#   bash tools/windows/smoke.sh [ZIP [32|64]]     after tools/windows/package.sh; the 32-bit driver by default
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/common.sh"

name=smoke
zip=${1:-$(ls "$repo"/dist/Tessaro-windows-x64-*.zip 2>/dev/null | head -n 1)}
kind=${2:-32}
[ -f "$zip" ] || die "smoke: no package $zip (run tools/windows/package.sh)"
# The driver a club puts beside the program: the vendor's usual 32-bit one, run through the 32-bit bridge,
# or a 64-bit one, run through the 64-bit bridge. Both are the simulator here.
case "$kind" in
    32) driver=$repo/build-windows/win32/velkor.dll bridge=$(bridge_file Windows32) ;;
    64) driver=$repo/build-windows/antenna-sim/velkor.dll bridge=$(bridge_file Windows64) ;;
    *) die "smoke: the driver is 32 or 64, not $kind" ;;
esac
[ -f "$driver" ] || die "smoke: no simulated driver $driver"
format=$(x86_64-w64-mingw32-objdump -f "$driver" | awk '/file format/ { print $NF }')
want_format=pei-x86-64
[ "$kind" = 64 ] || want_format=pei-i386
[ "$format" = "$want_format" ] || die "smoke: $driver is $format, not $want_format"

source "$here/wine-desk.sh"

app=$WINEPREFIX/drive_c/Tessaro
mkdir -p "$app"
unzip -q "$zip" -d "$app" || die "smoke: unzipping $zip failed"
cp "$driver" "$app/velkor.dll"
step "smoke: tessaro.exe from C:\\Tessaro with a $kind-bit velkor.dll"
registration_night
echo "smoke: passed"

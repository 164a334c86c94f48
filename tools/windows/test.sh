#!/usr/bin/env bash
# The Windows stage of CI: builds the package (tools/windows/package.sh), runs the portable QtTest
# suites built for Windows under wine, then the end-to-end smoke test of the unzipped package with the
# program's own kind of driver (tools/windows/smoke.sh) and the setup program's test, whose registration in
# the installed folder runs through the bridge with a 32-bit driver (tools/windows/setup-test.sh). Each wine
# run has a time limit; the wine servers started here are ended here.
#
#   bash tools/windows/test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/common.sh"
cd "$repo"

started=$(date +%s)
bash "$here/package.sh"

step "Windows tests under wine"
prefix=$repo/build-windows/wineprefix
trap 'WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true' EXIT
bash "$here/wine-prefix.sh" "$prefix"
unset DISPLAY # the suites run offscreen
ctest --preset windows -j"$jobs" --timeout 300 ||
    die "Windows tests under wine failed (above)"
WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true

version=$(project_version "$repo/build-windows")
step "Smoke test of the unzipped package under wine"
bash "$here/smoke.sh" "$repo/dist/Tessaro-windows-x64-$version.zip" 64 ||
    die "the smoke test of the Windows package with a 64-bit driver failed (above)"
step "The setup program under wine"
bash "$here/setup-test.sh" "$repo/dist/Tessaro-setup-$version.exe" ||
    die "the test of the setup program failed (above)"
echo "Windows stage: $(($(date +%s) - started)) s"

#!/usr/bin/env bash
# The Windows stage of CI: builds the package (tools/windows/package.sh), runs the portable QtTest
# suites built for Windows under wine, then the end-to-end smoke test of the unzipped package with the
# program's own kind of driver (tools/windows/smoke.sh) and the setup program's test, whose registration in
# the installed folder runs through the bridge with a 32-bit driver and where every cause why velkor.dll
# cannot be loaded is told with its own message (tools/windows/setup-test.sh). Unless a
# certificate is given, the package is signed with a throw-away one (tools/windows/test-certificate.sh), and
# every signature is checked with osslsigncode verify. Each wine run has a time limit; the wine servers
# started here are ended here.
#
#   bash tools/windows/test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/common.sh"
cd "$repo"

started=$(date +%s)
step "The signing, with real signatures"
bash "$here/sign-test.sh" || die "the test of the signing failed (above)"
certs=$(mktemp -d)
trap 'rm -rf "$certs"' EXIT
if [ -z "${TESSARO_SIGN_CERT:-}" ]; then
    bash "$here/test-certificate.sh" "$certs"
    export TESSARO_SIGN_CERT=$certs/sign.p12 TESSARO_SIGN_ROOT=$certs/root.pem
    TESSARO_SIGN_PASSWORD=$(cat "$certs/password")
    export TESSARO_SIGN_PASSWORD
fi
bash "$here/package.sh"
if [ -n "${TESSARO_SIGN_ROOT:-}" ]; then
    version=$(project_version "$repo/build-windows")
    for f in "$repo"/dist/Tessaro-windows-x64/{tessaro,tessaro-jetreader}.exe \
        "$repo/dist/Tessaro-windows-x64/$(bridge_file Windows32)" "$repo/dist/Tessaro-windows-x64/$(bridge_file Windows64)" \
        "$repo/dist/Tessaro-setup-$version.exe"; do
        osslsigncode verify -in "$f" -CAfile "$TESSARO_SIGN_ROOT" >"$certs/verify.log" 2>&1 ||
            { cat "$certs/verify.log" >&2; die "the signature of $f does not verify"; }
    done
    echo "signatures verified: the programs, the bridges, the Access reader and the setup program"
fi

step "Windows tests under wine"
prefix=$repo/build-windows/wineprefix
trap 'WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true; rm -rf "$certs"' EXIT
bash "$here/wine-prefix.sh" "$prefix"
unset DISPLAY # the suites run offscreen
# A suite is run a second time only when it failed: wine, starting many programs at once in a new prefix,
# now and again fails to start one ("ShellExecuteEx failed: Internal error", before the program's first
# line). ctest names every suite that needed the second run.
ctest --preset windows -j"$jobs" --timeout 300 --repeat until-pass:2 ||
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

#!/usr/bin/env bash
# The signing, checked with real signatures: a throw-away certificate (tools/windows/test-certificate.sh), a
# small Windows program signed with it by tools/windows/sign.sh, and a setup program made by make-setup.sh
# with it; `osslsigncode verify` must accept the program, the setup program and the uninstaller that setup
# program writes (installed silently under wine), and must refuse an unsigned program and one signed with
# another root. Without a certificate, make-setup.sh must say that the setup is not signed.
# Needs no Qt for Windows: the package's programs are stood in for by a program made here.
#
#   bash tools/windows/sign-test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
name=sign-test
work=$(mktemp -d)
finish() {
    WINEPREFIX=$work/wineprefix timeout 30 wineserver -k 2>/dev/null || true
    rm -rf "$work" "$work/wineprefix.lock"
}
trap finish EXIT
fail() {
    echo "$name: FAILED: $*" >&2
    exit 1
}
verified() { # the file's signature holds, to the given root
    osslsigncode verify -in "$1" -CAfile "$2" >"$work/verify.log" 2>&1
}

step "$name: a throw-away certificate and a program to sign"
bash "$here/test-certificate.sh" "$work/cert"
bash "$here/test-certificate.sh" "$work/other"
mkdir "$work/stage"
printf 'int main(void) { return 0; }\n' >"$work/main.c"
x86_64-w64-mingw32-gcc -o "$work/stage/tessaro.exe" "$work/main.c"
cp "$work/stage/tessaro.exe" "$work/unsigned.exe"
icon=$(find /usr/share/nsis/Contrib/Graphics/Icons -name 'modern-install.ico' | head -n 1)
[ -f "$icon" ] || fail "no NSIS icon to make a setup program with"

export TESSARO_SIGN_CERT=$work/cert/sign.p12
TESSARO_SIGN_PASSWORD=$(cat "$work/cert/password")
export TESSARO_SIGN_PASSWORD
unset TESSARO_SIGN_TIMESTAMP

step "$name: a program signed by sign.sh"
bash "$here/sign.sh" "$work/stage/tessaro.exe"
verified "$work/stage/tessaro.exe" "$work/cert/root.pem" || { cat "$work/verify.log" >&2; fail "the signed program does not verify"; }
! verified "$work/unsigned.exe" "$work/cert/root.pem" || fail "an unsigned program verified"
! verified "$work/stage/tessaro.exe" "$work/other/root.pem" || fail "the program verified to another root"
echo "tessaro.exe: signature verified"

step "$name: the setup program and its uninstaller"
bash "$here/make-setup.sh" "$work/stage" 1.0 "$icon" "$work/Tessaro-setup-1.0.exe" -DCOMPRESSOR=zlib >/dev/null
verified "$work/Tessaro-setup-1.0.exe" "$work/cert/root.pem" || { cat "$work/verify.log" >&2; fail "the setup program does not verify"; }
bash "$here/wine-prefix.sh" "$work/wineprefix"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
timeout 120 wine "$work/Tessaro-setup-1.0.exe" /S '/D=C:\Tessaro' >"$work/setup.out" 2>&1 ||
    { cat "$work/setup.out" >&2; fail "the signed setup program did not install"; }
uninstaller="$WINEPREFIX/drive_c/Tessaro/Tessaro verwijderen.exe"
[ -f "$uninstaller" ] || fail "no uninstaller \"Tessaro verwijderen.exe\" in C:\\Tessaro"
verified "$uninstaller" "$work/cert/root.pem" || { cat "$work/verify.log" >&2; fail "the uninstaller does not verify"; }
echo "the setup program and the uninstaller it wrote: signatures verified"

step "$name: without a certificate"
unset TESSARO_SIGN_CERT TESSARO_SIGN_PASSWORD
said=$(bash "$here/make-setup.sh" "$work/stage" 1.0 "$icon" "$work/Tessaro-setup-unsigned.exe" -DCOMPRESSOR=zlib 2>&1 >/dev/null)
grep -q 'not signed' <<<"$said" || fail "make-setup.sh did not say the setup is unsigned: $said"
! verified "$work/Tessaro-setup-unsigned.exe" "$work/cert/root.pem" || fail "the setup made without a certificate verified"
echo "$name: passed"

#!/usr/bin/env bash
# Installs the Debian packages Tessaro needs: "run" for building and starting the program,
# "test" for the tests and benchmarks as well, "format" for the layout check, "windows" for the Windows package.
# Installs only what is missing.
set -euo pipefail

# librsvg2-bin draws the program's icon from its SVG source at build time.
run_packages=(build-essential cmake pkg-config qt6-base-dev libqt6sql6-sqlite qt6-translations-l10n fonts-liberation
    mdbtools-dev libseccomp-dev librsvg2-bin libsqlite3-dev)
test_packages=(libbenchmark-dev libpoppler-cpp-dev libsqlite3-dev pkg-config poppler-utils cups-daemon cups-client
    clang libclang-rt-14-dev sqlite3)
# The Windows bridges and their DLLs (i686 and x86_64 mingw) and the tests that run them under wine (32-bit
# wine: i386), on a virtual screen for a driver's window (xvfb).
bridge_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 xvfb)
# The Windows package: cross compilers, what builds Qt and libmdb from Debian's sources, the icon and the setup
# program (librsvg2-bin, icoutils, nsis), its signing (osslsigncode; openssl for the test certificate), and what
# tests it.
windows_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
    dpkg-dev xz-utils zip unzip tcl g++-mingw-w64-x86-64-posix autoconf automake libtool bison flex gawk
    librsvg2-bin icoutils nsis osslsigncode openssl "${bridge_packages[@]}" xvfb xdotool fonts-liberation sqlite3)

case "${1:-run}" in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}" "${bridge_packages[@]}") ;;
    format) packages=(clang-format-14) ;;
    windows) packages=("${windows_packages[@]}") ;;
    *) echo "install-deps.sh: run, test, format or windows" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "Tessaro needs these Debian packages; install them as root:" >&2
        if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
            echo "  dpkg --add-architecture i386 && apt-get update" >&2
        fi
        echo "  apt-get install ${missing[*]}" >&2
        exit 1
    fi
else
    as_root=()
fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
# wine32 is an i386 package: the architecture must be known to dpkg, and its package lists fetched.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
    "${as_root[@]}" apt-get update -q
fi
"${as_root[@]}" apt-get install -y -q "${missing[@]}" ||
    { "${as_root[@]}" apt-get update -q && "${as_root[@]}" apt-get install -y -q "${missing[@]}"; }

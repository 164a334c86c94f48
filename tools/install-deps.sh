#!/usr/bin/env bash
# Installs the Debian packages Tessaro needs: "run" for building and starting the program,
# "test" for the tests and benchmarks as well, "format" for the layout check, "windows" for the Windows package
# (cross compilers, what builds Qt and libmdb from Debian's sources, wine and a virtual screen to test it).
# Installs only what is missing.
set -euo pipefail

run_packages=(build-essential cmake pkg-config qt6-base-dev libqt6sql6-sqlite qt6-translations-l10n fonts-liberation
    mdbtools-dev)
test_packages=(libbenchmark-dev libpoppler-cpp-dev libsqlite3-dev pkg-config poppler-utils cups-daemon cups-client
    clang libclang-rt-14-dev)
# wine32 is an i386 package: the machine needs the i386 architecture (added below when missing).
windows_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
    dpkg-dev xz-utils zip unzip tcl g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix autoconf automake
    libtool bison flex gawk wine wine64 wine32:i386 xvfb xdotool fonts-liberation sqlite3)

case "${1:-run}" in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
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
        echo "  apt-get install ${missing[*]}" >&2
        exit 1
    fi
else
    as_root=()
fi
export DEBIAN_FRONTEND=noninteractive
needs_update=0
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture (for wine32)"
    "${as_root[@]}" dpkg --add-architecture i386
    needs_update=1
fi
[ "$needs_update" = 0 ] || "${as_root[@]}" apt-get update -q
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get install -y -q "${missing[@]}" ||
    { "${as_root[@]}" apt-get update -q && "${as_root[@]}" apt-get install -y -q "${missing[@]}"; }

#!/usr/bin/env bash
# Builds qtbase for Windows x64 from Debian's own qt6-base source, once: the result lies in the cache
# (tools/windows/common.sh) under the source version and a hash of the options, and a later run with the
# same source and options only prints its folder. Only what the program and its tests use: Core, Gui,
# Widgets, Sql with SQLite, PrintSupport and Test; no OpenGL, D-Bus or network. SQLite, from Debian's own
# sqlite3 source, is a DLL of its own in the same prefix, so the program's tests use the very SQLite that
# Qt's driver uses, as on Linux.
#
#   bash tools/windows/build-qt.sh      prints the Qt prefix on its last line
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/common.sh"

toolchain=$repo/cmake/toolchains/mingw-w64-x86_64.cmake
host_cmake=/usr/lib/$(gcc -print-multiarch)/cmake
[ -f "$host_cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake" ] ||
    die "Debian's Qt 6 CMake files are not in $host_cmake (qt6-base-dev missing?)"
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev) || die "qt6-base-dev is not installed"

options=(-release -opensource -confirm-license -xplatform win32-g++ -qt-host-path /usr
    -nomake examples -nomake tests -no-opengl -no-dbus -no-feature-network -no-feature-concurrent
    -no-feature-xml -no-feature-tabletevent -no-feature-vulkan -no-feature-sql-odbc -no-feature-sql-psql
    -no-feature-sql-mysql -no-feature-sql-ibase -no-feature-sql-oci -no-feature-sql-db2
    -sql-sqlite -system-sqlite -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz
    -qt-freetype -no-icu)
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion) || die "x86_64-w64-mingw32-g++-posix is missing"
sqlite_flags=(-O2 -DNDEBUG -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
    -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_OMIT_COMPLETE)
key=$(printf '%s\n' "$host_version" "$compiler" "${options[@]}" "${sqlite_flags[@]}" "$(cat "$toolchain")" |
    sha256sum | cut -c1-12)
prefix=$windows_cache/qt-$host_version-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

step "Qt $host_version for Windows x64: fetching the sources"
srcdir=$windows_cache/src
mkdir -p "$srcdir"
apt_dir=$(apt_sources_dir "$(. /etc/os-release && echo "$VERSION_CODENAME")")
private_apt "$apt_dir" update >"$srcdir/apt-update.log" 2>&1 ||
    { cat "$srcdir/apt-update.log" >&2; die "apt-get update for the source packages failed"; }
qtsrc=$srcdir/qt6-base-${host_version%-*}
sqlitesrc=$(ls -d "$srcdir"/sqlite3-[0-9]*/ 2>/dev/null | head -n 1 || true)
if [ ! -d "$qtsrc" ] || [ -z "$sqlitesrc" ]; then
    rm -rf "$srcdir"/qt6-base-* "$srcdir"/sqlite3-*
    (cd "$srcdir" && private_apt "$apt_dir" source "qt6-base=$host_version" sqlite3) >"$srcdir/source.log" 2>&1 ||
        { tail -n 20 "$srcdir/source.log" >&2; die "apt-get source qt6-base=$host_version sqlite3 failed"; }
    sqlitesrc=$(ls -d "$srcdir"/sqlite3-[0-9]*/ | head -n 1)
fi
[ -d "$qtsrc" ] || die "apt-get source did not unpack $qtsrc"

# Debian's qt6-base source leaves SQLite out; its own sqlite3 source makes the one-file form, built here
# into sqlite3.dll with its import library and header.
step "SQLite for Windows x64 from Debian's sqlite3 source"
build=$windows_cache/qt-build-$key
rm -rf "$build" "$prefix" "$srcdir/sqlite-build"
mkdir -p "$build" "$srcdir/sqlite-build" "$prefix/bin" "$prefix/lib" "$prefix/include"
(cd "$srcdir/sqlite-build" && "$sqlitesrc/configure" --disable-tcl && make sqlite3.c) \
    >"$srcdir/sqlite-build.log" 2>&1 ||
    { tail -n 20 "$srcdir/sqlite-build.log" >&2; die "making sqlite3.c failed (tcl installed?)"; }
x86_64-w64-mingw32-gcc-posix "${sqlite_flags[@]}" -shared "$srcdir/sqlite-build/sqlite3.c" -o "$prefix/bin/sqlite3.dll" \
    -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a" || die "compiling sqlite3.dll failed"
cp "$srcdir/sqlite-build/sqlite3.h" "$srcdir/sqlite-build/sqlite3ext.h" "$prefix/include/"

step "Qt for Windows x64: configure"
(cd "$build" && "$qtsrc/configure" -prefix "$prefix" "${options[@]}" -- \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DTESSARO_WINDOWS_PREFIXES="$prefix") >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log" >&2; die "Qt's configure failed; the whole log: $build/configure.log"; }
step "Qt for Windows x64: build with $jobs jobs"
cmake --build "$build" --parallel "$jobs" >"$build/build.log" 2>&1 ||
    { grep -m 20 -E 'FAILED|error:' "$build/build.log" >&2 || tail -n 40 "$build/build.log" >&2; die "the Qt build failed; the whole log: $build/build.log"; }
cmake --install "$build" >"$build/install.log" 2>&1 ||
    { tail -n 20 "$build/install.log" >&2; die "installing Qt into $prefix failed"; }
rm -rf "$build"
touch "$prefix/.complete"
step "Qt for Windows x64 ready"
echo "$prefix"

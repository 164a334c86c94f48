#!/usr/bin/env bash
# Builds libmdb 1.0.1 for Windows x64, without GLib, as a static library for the Access reader, once: the
# result lies in the cache (tools/windows/common.sh). Bookworm's mdbtools source cannot be fetched here;
# the 1.0.1 tarball of Debian's next release can, through a deb-src entry for that suite. Its .dsc cannot,
# so apt cannot check it: the tarball's SHA-256 is compared with the one in that suite's signed index.
#
#   bash tools/windows/build-mdbtools.sh      prints the libmdb prefix on its last line
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

version=1.0.1
suite=trixie
patch=$here/patches/mdbtools-$version-mingw.patch
options=(--host=x86_64-w64-mingw32 --disable-glib --disable-man --disable-shared --enable-static
    --disable-iconv)
compiler=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion) || die "x86_64-w64-mingw32-gcc-posix is missing"
key=$(printf '%s\n' "$version" "$compiler" "${options[@]}" "$(cat "$patch")" | sha256sum | cut -c1-12)
prefix=$windows_cache/mdbtools-$version-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

step "mdbtools $version for Windows x64: fetching the source from Debian's $suite"
srcdir=$windows_cache/src/mdbtools-$version
mkdir -p "$srcdir"
apt_dir=$(apt_sources_dir "$suite")
private_apt "$apt_dir" update >"$srcdir/apt-update.log" 2>&1 ||
    { cat "$srcdir/apt-update.log" >&2; die "apt-get update for Debian's $suite sources failed"; }
tarball=mdbtools_$version.orig.tar.gz
expected=$(private_apt "$apt_dir" source --print-uris "mdbtools/$suite" 2>/dev/null |
    awk -v f="$tarball" '$2 == f && $4 ~ /^SHA256:/ { sub(/^SHA256:/, "", $4); print $4 }')
[ -n "$expected" ] ||
    die "Debian's $suite sources list no $tarball: the Access reader cannot be built for Windows"
if [ ! -f "$srcdir/$tarball" ] || [ "$(sha256sum <"$srcdir/$tarball" | cut -d' ' -f1)" != "$expected" ]; then
    rm -f "$srcdir/$tarball"
    # The .dsc is not to be had, so apt reports a failure whatever happens to the tarball; the checksum decides.
    (cd "$srcdir" && private_apt "$apt_dir" source --download-only "mdbtools/$suite") >"$srcdir/source.log" 2>&1 || true
    [ -f "$srcdir/$tarball" ] || {
        tail -n 5 "$srcdir/source.log" >&2
        die "cannot fetch $tarball from Debian's $suite: the Access reader cannot be built for Windows"
    }
fi
actual=$(sha256sum <"$srcdir/$tarball" | cut -d' ' -f1)
[ "$actual" = "$expected" ] || die "$tarball has SHA-256 $actual, Debian's index says $expected"

step "mdbtools $version for Windows x64: build"
build=$windows_cache/mdbtools-build-$key
rm -rf "$build" "$prefix"
mkdir -p "$build"
tar -xzf "$srcdir/$tarball" -C "$build" --strip-components=1
(
    cd "$build"
    # Current mingw headers: _locale_t is Windows' locale type, and process.h declares _spawnv itself;
    # msvcrt has no UTF-8 locale, so text is converted to UTF-8 with WideCharToMultiByte.
    patch -p1 <"$patch" &&
        autoreconf -i -f &&
        ./configure --prefix="$prefix" "${options[@]}" &&
        make -C src/libmdb -j"$jobs" &&
        make -C src/libmdb install &&
        make -C include install &&
        make install-pkgconfigDATA
) >"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; die "the mdbtools build failed; the whole log: $build.log"; }
[ -f "$prefix/lib/libmdb.a" ] && [ -f "$prefix/include/mdbtools.h" ] ||
    die "the mdbtools build left no libmdb.a and mdbtools.h in $prefix"
rm -rf "$build" "$build.log"
touch "$prefix/.complete"
echo "$prefix"

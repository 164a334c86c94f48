#!/usr/bin/env bash
# Builds what a club installs on Windows x64, cross-built here: the setup program dist/Tessaro-setup-VERSION.exe
# (tools/windows/tessaro.nsi) and the folder to unzip onto a stick, dist/Tessaro-windows-x64-VERSION.zip, with
# the project's version (CMakeLists.txt).
# Qt and libmdb for Windows are built once into a cache outside the repository (tools/windows/common.sh);
# the program is built with the "windows" CMake preset in build-windows, its tests included (run by
# tools/windows/test.sh), with the driver bridges the build makes with the i686 and x86_64 compilers.
#
#   bash tools/windows/package.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/common.sh"
cd "$repo"

bash tools/install-deps.sh windows
qt=$(bash "$here/build-qt.sh" | tail -n 1)
mdb=$(bash "$here/build-mdbtools.sh" | tail -n 1)
[ -f "$qt/.complete" ] || die "no Qt for Windows in $qt"
[ -f "$mdb/.complete" ] || die "no libmdb for Windows in $mdb"

step "Tessaro for Windows x64: build"
export TESSARO_WINDOWS_PREFIXES="$qt;$mdb"
build=$repo/build-windows
# CMake keeps the Qt and SQLite it found: a build folder made against other prefixes starts afresh.
fresh=()
[ "$(cat "$build/prefixes" 2>/dev/null)" = "$TESSARO_WINDOWS_PREFIXES" ] || fresh=(--fresh)
mkdir -p "$build"
cmake --preset windows "${fresh[@]}" >"$build/configure.log" 2>&1 ||
    { tail -n 30 "$build/configure.log" >&2; die "configuring the Windows build failed; the whole log: $build/configure.log"; }
echo "$TESSARO_WINDOWS_PREFIXES" >"$build/prefixes"
cmake --build --preset windows --parallel "$jobs" >"$build/build.log" 2>&1 ||
    { grep -m 20 -E 'error|Error' "$build/build.log" >&2 || tail -n 30 "$build/build.log" >&2; die "the Windows build failed; the whole log: $build/build.log"; }

# The driver bridges: every velkor.dll runs in a bridge of its own kind, never in the program. A vendor's
# usual 32-bit one through the 32-bit bridge (the i686 compiler, build-windows/win32), a 64-bit one through
# the 64-bit bridge (build-windows/win64); both from antenna/bridge, a project of its own.
bridge32=$(bridge_file Windows32)
bridge64=$(bridge_file Windows64)
bridge_exe=$build/win32/$bridge32
bridge64_exe=$build/win64/$bridge64
[ -f "$bridge_exe" ] || die "the build made no $bridge_exe (is i686-w64-mingw32-g++-posix installed?)"
[ -f "$bridge64_exe" ] || die "the build made no $bridge64_exe"
i686-w64-mingw32-objdump -f "$bridge_exe" | grep 'file format pei-i386' >/dev/null || die "$bridge_exe is not 32-bit"
x86_64-w64-mingw32-objdump -f "$bridge64_exe" | grep 'file format pei-x86-64' >/dev/null ||
    die "$bridge64_exe is not 64-bit"

step "The package"
version=$(project_version "$build")
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
stage=$repo/dist/Tessaro-windows-x64
zip=$repo/dist/Tessaro-windows-x64-$version.zip
setup=$repo/dist/Tessaro-setup-$version.exe
rm -rf "$stage" "$repo"/dist/Tessaro-windows-x64*.zip "$repo"/dist/Tessaro-setup-*.exe
mkdir -p "$stage/plugins/platforms" "$stage/plugins/sqldrivers" "$stage/plugins/styles" \
    "$stage/plugins/imageformats" "$stage/translations"
cp "$build/tessaro.exe" "$build/tessaro-jetreader.exe" "$bridge_exe" "$bridge64_exe" "$stage/"
# The volunteer's guide, with the pictures the build made of the window (Handleiding/).
[ -f "$build/Handleiding.html" ] || die "the build made no $build/Handleiding.html"
cp "$build/Handleiding.html" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/plugins/platforms/"
cp "$qt/plugins/sqldrivers/qsqlite.dll" "$stage/plugins/sqldrivers/"
cp "$qt"/plugins/styles/*.dll "$stage/plugins/styles/"
cp "$qt"/plugins/imageformats/*.dll "$stage/plugins/imageformats/"
qm=$(find /usr/share/qt6/translations -name qtbase_nl.qm | head -n 1)
[ -n "$qm" ] || die "qtbase_nl.qm is missing (qt6-translations-l10n)"
cp "$qm" "$stage/translations/"
# Qt looks for its plugins and translations beside the program, not in the folder it was built for.
printf '[Paths]\r\nPrefix = .\r\n' >"$stage/qt.conf"

# Every DLL the shipped programs and plugins import, found among Qt's and mingw's; anything else must be
# part of Windows itself (the smoke test runs the unzipped folder with nothing else on the path).
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
search=("$qt/bin" "$gcc_dir" /usr/x86_64-w64-mingw32/lib)
dlls_of() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ { print $3 }'; }
queue=("$stage/tessaro.exe" "$stage/tessaro-jetreader.exe" "$stage"/plugins/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "$file" ] || continue
    for dll in $(dlls_of "$file"); do
        [ -f "$stage/$dll" ] && continue
        for dir in "${search[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$stage/"
                queue+=("$stage/$dll")
                break
            fi
        done
    done
done
# The bridges need nothing beside them: the 32-bit one cannot share the names of the 64-bit DLLs there, and
# neither may depend on what lies in the folder of the driver it runs.
for b in "i686:$bridge32" "x86_64:$bridge64"; do
    bad=$(${b%%:*}-w64-mingw32-objdump -p "$stage/${b#*:}" | awk '/DLL Name:/ { print $3 }' |
        grep -i -E '^lib(gcc|stdc|winpthread)' || true)
    [ -z "$bad" ] || die "${b#*:} needs $bad; it must be linked statically"
done
find "$stage" -iname '*.exe' -o -iname '*.dll' | while read -r f; do
    case "$f" in
        */"$bridge32") i686-w64-mingw32-strip --strip-unneeded "$f" ;;
        *) x86_64-w64-mingw32-strip --strip-unneeded "$f" ;;
    esac
done
# Signed with the club's or federation's certificate when one is given (tools/windows/sign.sh).
ours=("$stage/tessaro.exe" "$stage/tessaro-jetreader.exe" "$stage/$bridge32" "$stage/$bridge64")
if bash "$here/sign.sh" --wanted; then
    bash "$here/sign.sh" "${ours[@]}"
    echo "signed: $(for f in "${ours[@]}"; do basename "$f"; done | tr '\n' ' ')"
else
    echo "not signed: no TESSARO_SIGN_CERT given (tools/windows/sign.sh); Windows will warn before the setup runs"
fi
(cd "$stage" && zip -q -X -r -9 "$zip" .) || die "making the zip failed"
echo "dist/$(basename "$zip"): $(du -k "$zip" | cut -f1) kB, $(find "$stage" -type f | wc -l) files"
bash "$here/make-setup.sh" "$stage" "$version" "$build/icon/tessaro.ico" "$setup" >/dev/null
echo "dist/$(basename "$setup"): $(du -k "$setup" | cut -f1) kB"

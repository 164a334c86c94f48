#!/usr/bin/env bash
# Checks what Explorer shows of a built tessaro.exe: its icon (at 16 and 256 px) and its version
# information (product name Tessaro, file and product version equal to the project's), read from the
# file's resource section with icoutils. A test of the Windows build (tests/CMakeLists.txt).
#
#   bash tools/windows/check-resource.sh EXE VERSION
set -euo pipefail
exe=${1:?usage: check-resource.sh EXE VERSION}
version=${2:?usage: check-resource.sh EXE VERSION}
fail() {
    echo "check-resource: FAILED: $*" >&2
    exit 1
}
[ -f "$exe" ] || fail "no $exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wrestool -x --type=group_icon "$exe" >"$work/icon.ico" 2>"$work/wrestool.err" && [ -s "$work/icon.ico" ] ||
    fail "$exe has no icon: $(cat "$work/wrestool.err")"
sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | tr '\n' ' ')
for size in 16x16 32x32 48x48 256x256; do
    [[ " $sizes" == *" $size "* ]] || fail "the icon of $exe has no $size picture (it has: $sizes)"
done
echo "icon: $sizes"

# VS_VERSIONINFO is UTF-16: each key is followed, after its padding, by its value.
wrestool -x --raw --type=version "$exe" >"$work/version.res" && [ -s "$work/version.res" ] ||
    fail "$exe has no version information"
iconv -c -f UTF-16LE -t UTF-8 <"$work/version.res" | tr '\0' '\n' | grep -a -v '^$' >"$work/version.txt" || true
value() { # the text after the key: the key ends its line (after its length bytes), the value is the next
    awk -v key="$1" 'found { print; exit } $0 ~ (key "$") { found = 1 }' "$work/version.txt"
}
for key in FileVersion ProductVersion; do
    got=$(value "$key")
    [ "$got" = "$version" ] || fail "$key of $exe is \"$got\", not the project's $version"
done
[ "$(value ProductName)" = Tessaro ] || fail "ProductName of $exe is \"$(value ProductName)\", not Tessaro"
description=$(value FileDescription)
[ -n "$description" ] || fail "$exe has no FileDescription"
echo "version: $version; description: $description"
echo "check-resource: passed"

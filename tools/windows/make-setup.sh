#!/usr/bin/env bash
# Makes the setup program Tessaro-setup-VERSION.exe from the package's folder with NSIS (tools/windows/tessaro.nsi).
# The uninstaller removes exactly the files of that folder, so what the club keeps beside the program stays.
# With a certificate given (tools/windows/sign.sh), the uninstaller and the setup program are signed; without
# one they are not, and this is said.
#
#   bash tools/windows/make-setup.sh STAGE VERSION ICON OUTFILE [MAKENSIS-OPTION...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
stage=$(realpath "${1:?usage: make-setup.sh STAGE VERSION ICON OUTFILE}")
version=${2:?usage: make-setup.sh STAGE VERSION ICON OUTFILE}
icon=$(realpath "${3:?usage: make-setup.sh STAGE VERSION ICON OUTFILE}")
out=$(realpath -m "${4:?usage: make-setup.sh STAGE VERSION ICON OUTFILE}")
shift 4
[ -f "$stage/tessaro.exe" ] || die "make-setup: no tessaro.exe in $stage"
[ -f "$icon" ] || die "make-setup: no icon $icon"
[[ "$version" =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || die "make-setup: the version $version is not 1 to 4 numbers"
IFS=. read -r -a parts <<<"$version"
while [ ${#parts[@]} -lt 4 ]; do parts+=(0); done
version4=$(IFS=.; echo "${parts[*]}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Files first, then their folders, deepest first; NSIS wants Windows separators.
{
    (cd "$stage" && find . -type f | sort) | while read -r f; do
        printf 'Delete "$INSTDIR\\%s"\n' "${f#./}" | tr / '\\'
    done
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        printf 'RMDir "$INSTDIR\\%s"\n' "${d#./}" | tr / '\\'
    done
} >"$work/unfiles.nsh"
size_kb=$(du -sk "$stage" | cut -f1)
signer=()
if bash "$here/sign.sh" --wanted; then
    signer=(-DSIGNER="bash \"$here/sign.sh\"")
else
    echo "make-setup: no TESSARO_SIGN_CERT given: $(basename "$out") and its uninstaller are not signed" >&2
fi
makensis -V2 -WX -INPUTCHARSET UTF8 \
    -DVERSION="$version" -DVERSION4="$version4" -DSTAGE="$stage" -DICON="$icon" -DOUTFILE="$out" \
    -DSIZE_KB="$size_kb" -DUNFILES="$work/unfiles.nsh" "${signer[@]}" "$@" "$here/tessaro.nsi" \
    >"$work/makensis.log" 2>&1 || { cat "$work/makensis.log" >&2; die "makensis failed for $out"; }
[ ${#signer[@]} -eq 0 ] || bash "$here/sign.sh" "$out"
echo "$out"

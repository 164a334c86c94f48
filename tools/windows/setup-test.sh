#!/usr/bin/env bash
# The setup program under wine, in a fresh prefix with a home and a screen of its own (tools/windows/wine-desk.sh),
# as a club meets it: an earlier version installed silently into the user's own folder with its shortcuts and
# uninstall entry; a club's Controle.mdb with controls, a Controle-*.mdb, Reservekopie and velkor.dll put
# beside it; the update refused (and the uninstall too) while Tessaro runs; the update, which keeps those files
# byte for byte and replaces the rest; a registration night through the bridge in the installed folder, on
# the kept controls; every cause why velkor.dll cannot be loaded, each told there with the message meant
# for it (tools/windows/load-causes.sh); the uninstall, which removes the program, its shortcuts and its
# entry and keeps the club's files; a silent install into a folder given with /D=; and the page for velkor.dll, which takes a file
# only (tools/windows/driver-page-test.sh). The earlier version's setup program is made here from the same
# package with a lower version number, a file of its own, a changed qt.conf and the uninstaller's earlier name
# Uninstall.exe, which the update must not leave behind. When the build was signed (TESSARO_SIGN_ROOT names the
# certificate's root), the uninstaller the setup writes must carry a signature that verifies.
#
#   bash tools/windows/setup-test.sh [SETUP]      after tools/windows/package.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/common.sh"

name=setup-test
version=$(project_version "$repo/build-windows")
[ -n "$version" ] || die "$name: no project version in build-windows (run tools/windows/package.sh)"
setup=$(realpath "${1:-$repo/dist/Tessaro-setup-$version.exe}")
stage=$repo/dist/Tessaro-windows-x64
icon=$repo/build-windows/icon/tessaro.ico
driver=$repo/build-windows/win32/velkor.dll bridge=$(bridge_file Windows32)
for f in "$setup" "$stage/tessaro.exe" "$icon" "$driver"; do
    [ -f "$f" ] || die "$name: no $f (run tools/windows/package.sh)"
done
earlier=0.0.1
[ "$version" != "$earlier" ] || die "$name: the project's version is $earlier, the earlier version's own"

source "$here/wine-desk.sh"

step "$name: the setup program of an earlier version, $earlier"
mkdir "$work/earlier"
cp -r "$stage/." "$work/earlier/"
printf 'Alleen in versie %s.\r\n' "$earlier" >"$work/earlier/eerder-onderdeel.txt"
printf '; versie %s\r\n' "$earlier" >>"$work/earlier/qt.conf"
bash "$here/make-setup.sh" "$work/earlier" "$earlier" "$icon" "$work/Tessaro-setup-$earlier.exe" \
    -DCOMPRESSOR=zlib -DUNINSTALLER=Uninstall.exe >/dev/null 2>&1

user_dir=$(winepath -u "$(wine cmd /c echo '%USERPROFILE%' | tr -d '\r')" | tr -d '\r')
[ -d "$user_dir" ] || fail "wine's user folder $user_dir is not there"
app=$user_dir/AppData/Local/Programs/Tessaro
start_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
desktop=$user_dir/Desktop
app_win=$(winepath -w "$app" | tr -d '\r')
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaro'
uninstaller="Tessaro verwijderen.exe"

run() { # a setup program or uninstaller, its exit code on standard output
    local rc=0
    timeout 120 wine "$@" >>"$work/setup.out" 2>&1 || rc=$?
    echo "$rc"
}
entry() { # a value of the uninstall entry, or nothing
    wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        awk -v name="$1" '$1 == name { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }'
}
points_at() { # a shortcut names this Windows path as its target
    strings -a "$1" | grep -qxF "$2"
}
club_files() { # the club's files beside the program, with their checksums
    (cd "$app" && find . -type f \( -name Controle.mdb -o -name 'Controle-*.mdb' -o -name velkor.dll \
        -o -path './Reservekopie/*' \) -print0 | sort -z | xargs -0 -r sha256sum)
}
program_files() { # the files of the package in the installed folder
    (cd "$stage" && find . -type f) | while read -r f; do [ ! -e "$app/$f" ] || echo "$f"; done
}

step "$name: silent install of $earlier"
[ "$(run "$work/Tessaro-setup-$earlier.exe" /S)" = 0 ] || fail "the setup program of $earlier failed"
[ -f "$app/tessaro.exe" ] || fail "the setup program put no tessaro.exe into $app"
[ -f "$app/eerder-onderdeel.txt" ] || fail "the earlier version's own file is not in $app"
[ "$(entry DisplayVersion)" = "$earlier" ] || fail "the uninstall entry's version is \"$(entry DisplayVersion)\", not $earlier"
for link in "$start_menu/Tessaro.lnk" "$desktop/Tessaro.lnk"; do
    [ -f "$link" ] || fail "no shortcut $link"
    points_at "$link" "$app_win\\tessaro.exe" || fail "the shortcut $link does not point at $app_win\\tessaro.exe"
done
if [ -f "$stage/Handleiding.html" ]; then
    [ -f "$app/Handleiding.html" ] || fail "the guide is not in $app"
    points_at "$start_menu/Tessaro handleiding.lnk" "$app_win\\Handleiding.html" ||
        fail "no Start-menu entry \"Tessaro handleiding\" pointing at $app_win\\Handleiding.html"
fi
echo "installed into $app_win, with its shortcuts and an uninstall entry for version $earlier"

# The club's files: controls of club 4127, the old program's file kept by a take-over, a backup, the driver.
sqlite3 -batch "$app/Controle.mdb" \
    "CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT);
     INSERT INTO controle VALUES ('0123ABCD', '', '', '4127', '20/12/2026 20:01:02'),
                                 ('12345678', '', '', '4127', '20/12/2026 20:03:04');" ||
    fail "cannot write $app/Controle.mdb with sqlite3"
head -c 65536 /dev/urandom >"$app/Controle-access.mdb"
mkdir -p "$app/Reservekopie"
cp "$app/Controle.mdb" "$app/Reservekopie/Controle-20261220-2100.mdb"
cp "$driver" "$app/velkor.dll"

step "$name: the update and the uninstall while Tessaro runs"
start_program
rc=$(run "$setup" /S)
[ "$rc" != 0 ] || fail "the setup program updated while Tessaro ran"
[ -f "$app/eerder-onderdeel.txt" ] && [ "$(entry DisplayVersion)" = "$earlier" ] ||
    fail "the setup program, refusing, changed the installed version"
rc2=$(run "$app/Uninstall.exe" /S "_?=$app_win")
[ "$rc2" != 0 ] && [ -f "$app/tessaro.exe" ] || fail "the uninstaller removed Tessaro while it ran"
end_program
echo "refused while Tessaro ran (setup exit code $rc, uninstaller $rc2)"

step "$name: silent update to $version"
club_files >"$work/club-before"
[ "$(wc -l <"$work/club-before")" -ge 4 ] || fail "the club's files are not all there: $(cat "$work/club-before")"
[ "$(run "$setup" /S)" = 0 ] || fail "the update failed: $(tail -n 5 "$work/setup.out")"
club_files >"$work/club-after"
diff "$work/club-before" "$work/club-after" >&2 || fail "the update changed the club's files (above)"
[ ! -e "$app/eerder-onderdeel.txt" ] || fail "the update left the earlier version's own file"
(cd "$stage" && find . -type f) | while read -r f; do
    cmp -s "$stage/$f" "$app/$f" || fail "the update did not put the package's $f in place"
done
[ "$(entry DisplayVersion)" = "$version" ] || fail "after the update the entry's version is \"$(entry DisplayVersion)\""
[ "$(entry DisplayIcon)" = "$app_win\\tessaro.exe,0" ] || fail "the entry's icon is \"$(entry DisplayIcon)\""
[ "$(entry InstallLocation)" = "$app_win" ] || fail "the entry's folder is \"$(entry InstallLocation)\""
[ ! -e "$app/Uninstall.exe" ] || fail "the update left the earlier version's Uninstall.exe"
[ -f "$app/$uninstaller" ] || fail "no \"$uninstaller\" in $app after the update"
[ "$(entry UninstallString)" = "\"$app_win\\$uninstaller\"" ] ||
    fail "the entry's uninstaller is \"$(entry UninstallString)\""
if [ -n "${TESSARO_SIGN_ROOT:-}" ]; then
    osslsigncode verify -in "$app/$uninstaller" -CAfile "$TESSARO_SIGN_ROOT" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log" >&2; fail "the installed uninstaller's signature does not verify"; }
    echo "the installed uninstaller's signature verifies"
fi
size=$(entry EstimatedSize)
[ $((size)) -gt 1000 ] || fail "the entry's size is \"$size\""
echo "updated: $(wc -l <"$work/club-after") club files kept byte for byte, the program replaced, entry $version, $((size)) kB"

step "$name: a registration night in the installed folder, on the kept controls, through the bridge"
registration_night

step "$name: every cause why velkor.dll cannot be loaded, told in the installed folder"
source "$here/load-causes.sh"
load_causes

step "$name: silent uninstall"
club_files >"$work/club-before"
others=$(cd "$app" && find . -type f | sort | grep -v -x -F -f <(program_files; echo "./$uninstaller") || true)
# Run from a copy, as Windows does, so that the uninstaller can remove itself too.
cp "$app/$uninstaller" "$work/$uninstaller"
[ "$(run "$work/$uninstaller" /S "_?=$app_win")" = 0 ] || fail "the uninstaller failed"
club_files >"$work/club-after"
diff "$work/club-before" "$work/club-after" >&2 || fail "the uninstall changed the club's files (above)"
left=$(cd "$app" && find . -type f | sort)
[ "$left" = "$others" ] || fail "after the uninstall the folder holds
$left
not only the club's files
$others"
[ -z "$(entry DisplayName)" ] || fail "the uninstall entry is still there"
for link in "$start_menu/Tessaro.lnk" "$desktop/Tessaro.lnk" "$start_menu/Tessaro handleiding.lnk"; do
    [ ! -e "$link" ] || fail "the uninstall left the shortcut $link"
done
echo "uninstalled: the program, its shortcuts and its entry are gone; kept: $(echo "$others" | tr '\n' ' ')"

step "$name: silent install into a folder of the club's choice"
# /D= takes the rest of the command line as it is, and wine quotes an argument with a space: so none here.
[ "$(run "$setup" /S '/D=C:\Club\Tessaro')" = 0 ] || fail "the setup program with /D= failed"
[ -f "$WINEPREFIX/drive_c/Club/Tessaro/tessaro.exe" ] || fail "/D=C:\\Club\\Tessaro did not install there"
[ "$(entry InstallLocation)" = 'C:\Club\Tessaro' ] || fail "with /D= the entry's folder is \"$(entry InstallLocation)\""
echo "installed into C:\\Club\\Tessaro"

step "$name: the page for velkor.dll"
bash "$here/driver-page-test.sh" "$setup" "$version" || fail "the page for velkor.dll (above)"
echo "$name: passed"

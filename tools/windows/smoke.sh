#!/usr/bin/env bash
# End-to-end smoke test of the Windows package under wine and a virtual screen of its own (Xvfb): the zip
# is unzipped into C:\Tessaro of a fresh wine prefix with nothing else installed, a simulated antenna
# driver is put beside tessaro.exe, and the window is driven with xdotool as a volunteer would: the
# window's inner area, a registration through the driver (started with Enter on the focused "Starten"),
# "Afprinten" without a printer saving the PDF, "Wissen" answered "Nee" and then "Ja", and "Einde".
#
#   bash tools/windows/smoke.sh [ZIP [32|64]]     after tools/windows/package.sh; the 32-bit driver by default
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/common.sh"

zip=${1:-$repo/dist/Tessaro-windows-x64.zip}
kind=${2:-32}
probe=$repo/build-windows/windowprobe.exe
[ -f "$zip" ] || die "smoke: no package $zip (run tools/windows/package.sh)"
[ -f "$probe" ] || die "smoke: no $probe (run tools/windows/package.sh)"
# The driver a club puts beside the program: the vendor's usual 32-bit one, run through the 32-bit bridge,
# or a 64-bit one, run through the 64-bit bridge. Both are the simulator here.
case "$kind" in
    32) driver=$repo/build-windows/win32/velkor.dll bridge=tessaro-bridge.exe ;;
    64) driver=$repo/build-windows/antenna-sim/velkor.dll bridge=tessaro-bridge64.exe ;;
    *) die "smoke: the driver is 32 or 64, not $kind" ;;
esac
[ -f "$driver" ] || die "smoke: no simulated driver $driver"
format=$(x86_64-w64-mingw32-objdump -f "$driver" | awk '/file format/ { print $NF }')
want_format=pei-x86-64
[ "$kind" = 64 ] || want_format=pei-i386
[ "$format" = "$want_format" ] || die "smoke: $driver is $format, not $want_format"

work=$(mktemp -d)
xvfb_pid= app_pid=
finish() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    WINEPREFIX=$work/wineprefix timeout 30 wineserver -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work" "$work.lock" "$work/wineprefix.lock"
}
trap finish EXIT
fail() {
    echo "smoke: FAILED: $*" >&2
    [ ! -s "$work/tessaro.out" ] || { echo "--- tessaro.exe said:" >&2; tail -n 20 "$work/tessaro.out" >&2; }
    exit 1
}

# A display of our own, on the first free number.
display=
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || die "smoke: no free X display number between 90 and 140"
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; die "smoke: Xvfb did not start"; }
    sleep 0.1
done
export DISPLAY=:$display

# A home of its own: wine links the prefix's Documents to the home folder. No printer: wine would offer
# the machine's CUPS printers.
mkdir -p "$work/home"
export HOME=$work/home
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" CUPS_SERVER=/nonexistent/cups.sock
unset WINEPATH
step "smoke: a fresh wine prefix"
bash "$here/wine-prefix.sh" "$WINEPREFIX"

app=$WINEPREFIX/drive_c/Tessaro
mkdir -p "$app"
unzip -q "$zip" -d "$app" || die "smoke: unzipping $zip failed"
cp "$driver" "$app/velkor.dll"
cp "$probe" "$work/windowprobe.exe"
printf '11111111\n- x3\n22222222\n- x3\n33333333\n' >"$app/ringen.txt"
export TESSARO_ANTENNA_SCRIPT='C:\Tessaro\ringen.txt' TESSARO_ANTENNA_LOG='C:\Tessaro\antenne.log'

# Where a window is: "x y width height" of its inner area, once it is there (or fail after $2 seconds).
window() {
    local title=$1 seconds=${2:-30} found
    for _ in $(seq $((seconds * 2))); do
        if found=$(timeout 20 wine "$work/windowprobe.exe" "$title" 2>/dev/null | tr -d "\r"); then
            echo "$found"
            return 0
        fi
        sleep 0.5
    done
    fail "no window \"$title\" after $seconds s"
}
gone() {
    local title=$1
    for _ in $(seq 40); do
        timeout 20 wine "$work/windowprobe.exe" "$title" >/dev/null 2>&1 || return 0
        sleep 0.5
    done
    fail "the window \"$title\" did not close"
}
# Keys go to the X window of the given title, focused first (synthetic events would break Qt's boxes).
keys() {
    local title=$1
    shift
    local id
    id=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1) || true
    [ -n "$id" ] || fail "no X window \"$title\" for the keys $*"
    xdotool windowfocus --sync "$id"
    xdotool key --delay 100 "$@"
}
click() { # a point of the main window's inner area
    xdotool mousemove --sync $((wx + $1)) $((wy + $2)) click 1
}
# The bridge processes of this prefix's C:\Tessaro (wine gives their command line as a Windows path); a
# smoke test of another folder may run at the same time, in a prefix of its own.
bridges() {
    local p n=0
    for p in /proc/[0-9]*; do
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -q -x -F "WINEPREFIX=$WINEPREFIX" || continue
        tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -q -i -F -e "Tessaro\\$1" -e "Tessaro/$1" && n=$((n + 1))
    done
    echo "$n"
}
rows() {
    sqlite3 -batch "$app/Controle.mdb" "$1" || fail "cannot read $app/Controle.mdb with sqlite3"
}

step "smoke: tessaro.exe from C:\\Tessaro with a $kind-bit velkor.dll"
(cd "$app" && exec timeout 600 wine 'C:\Tessaro\tessaro.exe') >"$work/tessaro.out" 2>&1 &
app_pid=$!
read -r wx wy ww wh < <(window Tessaro 90)
[ "$ww $wh" = "530 245" ] || fail "the window's inner area is $ww x $wh, not 530 x 245"
echo "the window: inner area $ww x $wh at $wx,$wy"

# Controls in pixels of the inner area (twips / 15): Text1, and the buttons along the bottom.
click 320 60
xdotool type --delay 100 77
# Press "Starten" down and let go beside it: it has the focus without being pressed; Enter presses it.
xdotool mousemove --sync $((wx + 48)) $((wy + 164)) mousedown 1
xdotool mousemove --sync $((wx + 48)) $((wy + 120)) mouseup 1
keys Tessaro Return
for _ in $(seq 60); do
    [ -f "$app/antenne.log" ] && [ "$(wc -l <"$app/antenne.log")" -ge 14 ] && break
    sleep 0.5
done
[ -f "$app/antenne.log" ] && [ "$(wc -l <"$app/antenne.log")" -ge 14 ] ||
    fail "Enter on \"Starten\" did not start a registration through velkor.dll (antenne.log: $(cat "$app/antenne.log" 2>/dev/null | wc -l) calls)"
[ "$(bridges "$bridge")" = 1 ] || fail "the registration did not run through one $bridge (running: $(bridges "$bridge"))"
echo "the driver runs in $bridge"
click 131 164 # Stoppen
sleep 1
today=$(date +%d/%m/%Y)
got=$(rows "SELECT chipring || '|' || club || '|' || substr(datum, 1, 10) FROM controle ORDER BY rowid")
want=$(printf '%s\n' "11111111|77|$today" "22222222|77|$today" "33333333|77|$today")
[ "$got" = "$want" ] || fail "the stored controls are
$got
not
$want"
echo "registration: 3 rings stored with club 77 and date $today"

click 219 164 # Afprinten: no printer in this prefix
window Afprinten 30 >/dev/null
keys Afprinten j # Ja: save as PDF
window "Controlelijst bewaren als PDF" 30 >/dev/null
keys "Controlelijst bewaren als PDF" Return
pdf=
for _ in $(seq 60); do
    pdf=$(find -L "$WINEPREFIX/drive_c/users" "$HOME" -name 'Controlelijst *.pdf' -size +1k 2>/dev/null | head -n 1)
    [ -n "$pdf" ] && break
    sleep 0.5
done
[ -n "$pdf" ] || fail "\"Afprinten\" without a printer saved no PDF"
[ "$(head -c 5 "$pdf")" = "%PDF-" ] || fail "$pdf is not a PDF"
echo "Afprinten without printer: $(basename "$pdf"), $(du -k "$pdf" | cut -f1) kB"

click 304 164 # Wissen
window Wissen 30 >/dev/null
keys Wissen Return # the default: Nee
gone Wissen
[ "$(rows 'SELECT count(*) FROM controle')" = 3 ] || fail "\"Wissen\" answered with Enter (Nee) erased controls"
click 304 164
window Wissen 30 >/dev/null
keys Wissen j # only a Dutch box has a button "Ja" that answers to j
gone Wissen
for _ in $(seq 20); do
    [ "$(rows 'SELECT count(*) FROM controle')" = 0 ] && break
    sleep 0.5
done
[ "$(rows 'SELECT count(*) FROM controle')" = 0 ] || fail "\"Wissen\" answered \"Ja\" (j) did not erase"
echo "Wissen: asked, Nee kept the controls, Ja erased them"

click 384 164 # Einde
rc=0
wait "$app_pid" || rc=$?
app_pid=
[ "$rc" = 0 ] || fail "tessaro.exe ended with exit code $rc after \"Einde\""
for _ in $(seq 20); do
    [ "$(bridges "$bridge")" = 0 ] && break
    sleep 0.25
done
[ "$(bridges "$bridge")" = 0 ] || fail "$bridge is still running after \"Einde\""
echo "Einde: exit code 0, no bridge left"
echo "smoke: passed"

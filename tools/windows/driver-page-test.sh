#!/usr/bin/env bash
# The setup program's page for velkor.dll under wine, driven with the keyboard on a screen of its own: a folder
# typed in the field is refused with a message and the setup stays on the page, nothing installed; the file
# itself is then accepted and lands beside the program, byte for byte. Without SETUP, a setup program is made
# with make-setup.sh from a small stand-in program, so this runs without Qt for Windows.
#
#   bash tools/windows/driver-page-test.sh [SETUP VERSION]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
name=driver-page-test
work=$(mktemp -d)
xvfb_pid= setup_pid=
finish() {
    [ -z "$setup_pid" ] || kill "$setup_pid" 2>/dev/null || true
    WINEPREFIX=$work/wineprefix timeout 30 wineserver -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work" "$work/wineprefix.lock"
}
trap finish EXIT
fail() {
    echo "$name: FAILED: $*" >&2
    exit 1
}

if [ $# -ge 2 ]; then
    setup=$(realpath "$1") version=$2
else
    version=1.0
    mkdir "$work/stage"
    printf 'int main(void) { return 0; }\n' >"$work/main.c"
    x86_64-w64-mingw32-gcc -o "$work/stage/tessaro.exe" "$work/main.c"
    icon=$(find /usr/share/nsis/Contrib/Graphics/Icons -name 'modern-install.ico' | head -n 1)
    setup=$work/Tessaro-setup-$version.exe
    bash "$here/make-setup.sh" "$work/stage" "$version" "$icon" "$setup" -DCOMPRESSOR=zlib >/dev/null 2>&1
fi
title="Tessaro $version-installatie"

display=
for n in $(seq 141 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || die "$name: no free X display number between 141 and 190"
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
export DISPLAY=:$display HOME=$work
bash "$here/wine-prefix.sh" "$work/wineprefix"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
drive=$WINEPREFIX/drive_c
mkdir -p "$drive/Stick"
head -c 4096 /dev/urandom >"$drive/Stick/velkor.dll"

visible() {
    xdotool search --onlyvisible --name . 2>/dev/null | while read -r id; do xdotool getwindowname "$id"; done |
        tr '\n' '|'
}
boxes() { # the visible windows of the setup program: its own, and a message box over it
    xdotool search --onlyvisible --name "^$title *\$" 2>/dev/null | wc -l
}
keys() { # to the setup's newest window, focused first
    local id=
    for _ in $(seq 20); do
        id=$(xdotool search --onlyvisible --name "^$title *\$" 2>/dev/null | tail -n 1) || true
        [ -z "$id" ] || break
        sleep 0.5
    done
    [ -n "$id" ] || fail "no window \"$title\" for the keys $* (visible: $(visible))"
    xdotool windowfocus --sync "$id"
    xdotool key --delay 80 "$@"
}
settle() { # until the setup's windows number $1
    for _ in $(seq 60); do
        [ "$(boxes)" = "$1" ] && return 0
        sleep 0.5
    done
    fail "the setup program shows $(boxes) windows, not $1 (visible: $(visible))"
}

step "$name: the page for velkor.dll"
timeout 300 wine "$setup" '/D=C:\Tessaro' >"$work/setup.out" 2>&1 &
setup_pid=$!
settle 1
keys Return # the welcome page: Volgende
sleep 2
keys Return # the folder page: Volgende
sleep 2
# The field has the focus: a folder is typed, then Installeren.
xdotool type --delay 50 'C:\Stick'
keys Return
settle 2
[ ! -e "$drive/Tessaro/velkor.dll" ] || fail "a folder typed on the page was taken as velkor.dll"
keys Return # the message's OK
settle 1
sleep 2
[ ! -e "$drive/Tessaro/tessaro.exe" ] || fail "the setup went on to install after a folder was refused"
echo "C:\\Stick (a folder): refused, the setup stayed on the page"

keys Home shift+End BackSpace
xdotool type --delay 50 'C:\Stick\velkor.dll'
keys Return # Installeren
for _ in $(seq 60); do
    [ -f "$drive/Tessaro/tessaro.exe" ] && break
    sleep 0.5
done
[ -f "$drive/Tessaro/tessaro.exe" ] || fail "the file itself was not accepted: nothing installed"
sleep 2
keys Return # Voltooien
wait "$setup_pid" || fail "the setup program ended with exit code $?"
setup_pid=
[ -f "$drive/Tessaro/velkor.dll" ] && cmp -s "$drive/Stick/velkor.dll" "$drive/Tessaro/velkor.dll" ||
    fail "velkor.dll beside the program is not the file chosen"
echo "C:\\Stick\\velkor.dll (the file): accepted and put beside the program"
echo "$name: passed"

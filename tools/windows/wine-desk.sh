# Shared by smoke.sh and setup-test.sh (sourced, after common.sh, with $name for the messages and $repo): a
# temporary folder $work and a fresh wine prefix in it, with a virtual screen (Xvfb) and a home of their own;
# helpers that find the program's windows and drive them as a volunteer would; and the registration night
# both tests run with the program in the folder $app. Everything started here is ended at the exit.
probe=$repo/build-windows/windowprobe.exe
[ -f "$probe" ] || die "$name: no $probe (run tools/windows/package.sh)"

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
    echo "$name: FAILED: $*" >&2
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
[ -n "$display" ] || die "$name: no free X display number between 90 and 140"
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; die "$name: Xvfb did not start"; }
    sleep 0.1
done
export DISPLAY=:$display

# A home of its own: wine links the prefix's Documents to the home folder. No printer: wine would offer
# the machine's CUPS printers.
mkdir -p "$work/home"
export HOME=$work/home
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d" CUPS_SERVER=/nonexistent/cups.sock
unset WINEPATH
step "$name: a fresh wine prefix"
bash "$here/wine-prefix.sh" "$WINEPREFIX"

cp "$probe" "$work/windowprobe.exe"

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
rows() {
    sqlite3 -batch "$app/Controle.mdb" "$1" || fail "cannot read $app/Controle.mdb with sqlite3"
}
# The bridge processes named $1 of this prefix (wine gives their command line as a Windows path); a test of
# another folder may run at the same time, in a prefix of its own.
bridges() {
    local p n=0
    for p in /proc/[0-9]*; do
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -q -x -F "WINEPREFIX=$WINEPREFIX" || continue
        tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -q -i -F -e "\\$1" -e "/$1" && n=$((n + 1))
    done
    echo "$n"
}

# The program in $app, started as a shortcut does (in its own folder), once its window is there; its inner
# area is at wx, wy.
start_program() {
    local exe
    exe=$(winepath -w "$app/tessaro.exe" | tr -d '\r')
    (cd "$app" && exec timeout 600 wine "$exe") >"$work/tessaro.out" 2>&1 &
    app_pid=$!
    read -r wx wy ww wh < <(window Tessaro 90)
    [ "$ww $wh" = "530 285" ] || fail "the window's inner area is $ww x $wh, not 530 x 285"
}
# The club $1 typed into the window, and "Starten" pressed with Enter. Controls in pixels of the inner area
# (twips / 15): Text1, and the buttons along the bottom.
starten() {
    click 320 60
    xdotool type --delay 100 "$1"
    # Press "Starten" down and let go beside it: it has the focus without being pressed; Enter presses it.
    xdotool mousemove --sync $((wx + 48)) $((wy + 164)) mousedown 1
    xdotool mousemove --sync $((wx + 48)) $((wy + 120)) mouseup 1
    keys Tessaro Return
}
end_program() { # with "Einde"
    click 384 164
    local rc=0
    wait "$app_pid" || rc=$?
    app_pid=
    [ "$rc" = 0 ] || fail "tessaro.exe ended with exit code $rc after \"Einde\""
}

# A registration night in $app, whose velkor.dll is the simulator: club 77, three rings through the driver
# in the bridge $bridge, "Stoppen", "Afprinten" without a printer saving the PDF, "Wissen" answered "Nee" and
# then "Ja", and "Einde", after which no bridge is left. Controls already in Controle.mdb (of other clubs) stay
# until "Wissen".
registration_night() {
    local app_win before
    app_win=$(winepath -w "$app" | tr -d '\r')
    rm -f "$app/antenne.log"
    printf '11111111\n- x3\n22222222\n- x3\n33333333\n' >"$app/ringen.txt"
    export TESSARO_ANTENNA_SCRIPT="$app_win\\ringen.txt" TESSARO_ANTENNA_LOG="$app_win\\antenne.log"
    before=0
    [ ! -f "$app/Controle.mdb" ] || before=$(rows 'SELECT count(*) FROM controle')
    start_program
    echo "the window: inner area $ww x $wh at $wx,$wy"

    starten 77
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
    got=$(rows "SELECT chipring || '|' || club || '|' || substr(datum, 1, 10) FROM controle WHERE club = '77' ORDER BY rowid")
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
    window Afprinten 30 >/dev/null # where the PDF file is, and whether to open it now
    keys Afprinten Return          # the default: Nee
    gone Afprinten
    # Wine unmaps the box's X window a moment after Windows hides it; a click meanwhile would land on it.
    for _ in $(seq 40); do
        xdotool search --onlyvisible --name "^Afprinten\$" >/dev/null 2>&1 || break
        sleep 0.25
    done

    click 304 164 # Wissen
    window Wissen 30 >/dev/null
    keys Wissen Return # the default: Nee
    gone Wissen
    [ "$(rows 'SELECT count(*) FROM controle')" = $((before + 3)) ] || fail "\"Wissen\" answered with Enter (Nee) erased controls"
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

    end_program
    for _ in $(seq 20); do
        [ "$(bridges "$bridge")" = 0 ] && break
        sleep 0.25
    done
    [ "$(bridges "$bridge")" = 0 ] || fail "$bridge is still running after \"Einde\""
    echo "Einde: exit code 0, no bridge left"
}

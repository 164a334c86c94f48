# Every cause why velkor.dll cannot be loaded, in the installed folder $app, told to the volunteer as the
# window tells it: for each row of the table the cause is put beside tessaro.exe, the program is started
# (start_program), a club typed and "Starten" pressed (starten); the message must come, in its box (title
# "Tessaro") and on standard error ("Tessaro: <text>", as the program writes every failure it shows), with
# the words meant for that cause; "OK" on the box then ends the program with exit code 1. The driver the
# club had is put back afterwards. Sourced after wine-desk.sh, with $app the installed folder; setup-test.sh
# runs it in the folder the setup program installed.
#
# The rows and their words are those of tests/tst_driverwindow.cpp's loadCauses (its Windows rows, with the
# 32-bit bridge): a row of the same name there must hold the same words, which load_causes checks before it
# starts. Only "no velkor.dll at all" has no Windows row there (the Linux program looks for libvelkor.so as
# well, and names both); its words are those of a program that looks for velkor.dll alone.
#
#   bash tools/windows/setup-test.sh      (or, alone: bash tools/windows/load-causes.sh [SETUP])

# name | what lies beside the program: a DLL of build-windows/win32, or none, empty, text, folder | the words
load_cause_rows=(
    "no velkor.dll at all|none|(velkor.dll) ontbreekt;niet in de map van het programma;Kopieer velkor.dll"
    "an empty velkor.dll|empty|het bestand is leeg;Vraag de leverancier van de antenne om een heel exemplaar"
    "a text file named velkor.dll|text|het is geen Windows-DLL, of het bestand is beschadigd;heel exemplaar"
    "a folder by the driver's name|folder|het is een map, geen bestand;Zet het stuurprogramma van de leverancier"
    "a DLL without ReadAnt|tests/velkor-noreadant.dll|bevat de functie ReadAnt niet"
    "a library without ReadAnt under the driver's name|absent/tessaro-absent.dll|bevat de functie ReadAnt niet"
    "a DLL it needs is missing|tests/velkor-missingdep.dll|velkor.dll heeft tessaro-absent.dll nodig;Installeer de software van de leverancier"
    "the driver ends its process while it loads|tests/velkor-exitload.dll|stopte terwijl het werd geladen;leverancier"
)

# The X windows titled "Tessaro" that are on the screen.
tessaro_windows() {
    xdotool search --onlyvisible --name '^Tessaro$' 2>/dev/null | sort || true
}

load_causes() {
    local dlls=$repo/build-windows/win32 table=$repo/tests/tst_driverwindow.cpp
    local row row_name put words word text told box rc there kept=$work/velkor-kept.dll
    for row in "${load_cause_rows[@]}"; do
        IFS='|' read -r row_name put words <<<"$row"
        case "$put" in none | empty | text | folder) ;; *) [ -f "$dlls/$put" ] || fail "no test DLL $dlls/$put" ;; esac
        # The row of the same name there, from its name to the ";" that ends it.
        there=$(awk -v row="QTest::newRow(\"$row_name\")" 'index($0, row) { on = 1 } on { print } on && /;$/ { exit }' "$table")
        [ -n "$there" ] || continue
        # Its name, the file, the content and then its words, each in double quotes.
        [ "$(grep -o '"[^"]*"' <<<"$there" | sed 1,3d | tr -d '"' | paste -sd ';')" = "$words" ] ||
            fail "the words of \"$row_name\" are not those of its row in $table"
    done
    rm -f "$kept"
    [ ! -f "$app/velkor.dll" ] || cp "$app/velkor.dll" "$kept"
    unset TESSARO_ANTENNA_SCRIPT TESSARO_ANTENNA_LOG

    for row in "${load_cause_rows[@]}"; do
        IFS='|' read -r row_name put words <<<"$row"
        step "$name: $row_name"
        rm -rf "$app/velkor.dll"
        case "$put" in
            none) ;;
            empty) : >"$app/velkor.dll" ;;
            text) printf 'Hier komt het stuurprogramma van de antenne.\r\n' >"$app/velkor.dll" ;;
            folder) mkdir "$app/velkor.dll" ;;
            *) cp "$dlls/$put" "$app/velkor.dll" ;;
        esac
        start_program
        local before
        before=$(tessaro_windows)
        starten 77
        text=
        for _ in $(seq 120); do
            text=$(awk '{ sub(/\r$/, "") } sub(/^Tessaro: /, "") { print; exit }' "$work/tessaro.out")
            [ -n "$text" ] && break
            sleep 0.25
        done
        [ -n "$text" ] || fail "$row_name: no message on standard error 30 s after \"Starten\""
        case "$text" in "Het stuurprogramma van de antenne"*) ;; *) fail "$row_name: the message is \"$text\"" ;; esac
        # The message and its details, which follow it: no output from before it counts.
        told=$(awk '{ sub(/\r$/, "") } /^Tessaro: / { on = 1 } on' "$work/tessaro.out")
        IFS=';' read -r -a words <<<"$words"
        for word in "${words[@]}"; do
            grep -q -F -- "$word" <<<"$told" ||
                fail "$row_name: the message does not say \"$word\""
        done
        case "$put" in
            tests/velkor-exitload.dll) ;;
            *) ! grep -q -F "stopte terwijl het werd geladen" <<<"$told" ||
                fail "$row_name: the message says the driver stopped while it loaded" ;;
        esac
        box=
        for _ in $(seq 120); do
            box=$(comm -13 <(echo "$before") <(tessaro_windows) | sed -n 1p)
            [ -n "$box" ] && break
            sleep 0.25
        done
        [ -n "$box" ] || fail "$row_name: the message is on standard error, but no box \"Tessaro\" is shown"
        xdotool windowfocus --sync "$box"
        xdotool key --delay 100 Return
        rc=0
        wait "$app_pid" || rc=$?
        app_pid=
        [ "$rc" = 1 ] || fail "$row_name: after \"OK\" on the message tessaro.exe ended with exit code $rc, not 1"
        echo "told: $text"
    done

    rm -rf "$app/velkor.dll"
    [ ! -f "$kept" ] || mv "$kept" "$app/velkor.dll"
    echo "$name: ${#load_cause_rows[@]} load causes told in the installed folder"
}

# Alone: a fresh prefix, the setup program installed silently, and the table.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    here=$(cd "$(dirname "$0")" && pwd)
    repo=$(cd "$here/../.." && pwd)
    source "$here/common.sh"
    name=load-causes
    version=$(project_version "$repo/build-windows")
    setup=$(realpath "${1:-$repo/dist/Tessaro-setup-$version.exe}")
    [ -f "$setup" ] || die "$name: no $setup (run tools/windows/package.sh)"
    source "$here/wine-desk.sh"
    timeout 120 wine "$setup" /S >"$work/setup.out" 2>&1 || fail "the setup program failed: $(tail -n 5 "$work/setup.out")"
    app=$(winepath -u "$(wine cmd /c echo '%LOCALAPPDATA%' | tr -d '\r')" | tr -d '\r')/Programs/Tessaro
    [ -f "$app/tessaro.exe" ] || fail "the setup program put no tessaro.exe into $app"
    load_causes
fi

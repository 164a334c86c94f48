#!/usr/bin/env bash
# The wine prefix the bridge tests share: made anew once per test run (ctest's fixture), and its
# wineserver stopped at the end. Every wine call here has a time limit. With Xvfb, the run also gets a
# virtual screen of its own, so that a driver's window can be shown: its display is written to
# PREFIX.display for the tests, before any of them starts wine (wine's desktop keeps the screen it
# started with).
#
#   bash tests/wine-prefix.sh start|stop PREFIX
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
    start)
        if [ -d "$WINEPREFIX" ]; then
            # A server left by an earlier run of this prefix; "no server running" is not an error here.
            timeout 30 wineserver -k 2>/dev/null || true
            rm -rf "$WINEPREFIX"
        fi
        timeout 120 wine wineboot.exe -i
        # The registry reaches the disk when the server ends.
        timeout 60 wineserver -w
        test -f "$WINEPREFIX/system.reg"
        rm -f "$WINEPREFIX.display"
        # A screen of an earlier start (ctest --repeat starts the fixture again before it stops it once).
        if [ -f "$WINEPREFIX.xvfb" ]; then
            kill "$(cat "$WINEPREFIX.xvfb")" 2>/dev/null || true
            rm -f "$WINEPREFIX.xvfb"
        fi
        if command -v Xvfb >/dev/null; then
            # Every descriptor away from ctest's pipes, or it would wait for the screen to end.
            Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp </dev/null >/dev/null 2>&1 3>"$WINEPREFIX.display" &
            echo $! >"$WINEPREFIX.xvfb"
            for _ in $(seq 50); do
                [ -s "$WINEPREFIX.display" ] && break
                sleep 0.1
            done
        fi
        ;;
    stop)
        timeout 30 wineserver -k 2>/dev/null || true
        if [ -f "$WINEPREFIX.xvfb" ]; then
            kill "$(cat "$WINEPREFIX.xvfb")" 2>/dev/null || true
            rm -f "$WINEPREFIX.xvfb" "$WINEPREFIX.display"
        fi
        ;;
    *)
        echo "wine-prefix.sh: start or stop" >&2
        exit 2
        ;;
esac

#!/usr/bin/env bash
# The wine prefix the bridge tests share: made anew once per test run (ctest's fixture), and its
# wineserver stopped at the end. Every wine call here has a time limit.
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
        ;;
    stop)
        timeout 30 wineserver -k 2>/dev/null || true
        ;;
    *)
        echo "wine-prefix.sh: start or stop" >&2
        exit 2
        ;;
esac

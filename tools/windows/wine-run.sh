#!/usr/bin/env bash
# Runs a Windows program of the build under wine (64-bit): ctest's CMAKE_CROSSCOMPILING_EMULATOR. The test's
# environment names the wine prefix (made here when missing) and WINEPATH; every run has a time limit so a
# hung program cannot hold up CI (TESSARO_WINE_TIMEOUT seconds, 280 by default: below ctest's own limit).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?wine-run.sh: WINEPREFIX is not set (the tests set it; see tests/CMakeLists.txt)}"
bash "$here/wine-prefix.sh" "$WINEPREFIX"
# No wine debugger on a crash: it would write into the crashed program's output, where Windows ends the
# program with its exception code.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Wine keeps the Linux QT_* variables from Windows programs; it passes WINEQT_* on under the QT_ name.
while IFS='=' read -r name _; do
    export "WINE$name=${!name}"
done < <(env | grep -E '^QT_[A-Z0-9_]*=' || true)
exec timeout -k 10 "${TESSARO_WINE_TIMEOUT:-280}" wine "$@"

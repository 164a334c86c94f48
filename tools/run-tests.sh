#!/usr/bin/env bash
# The steps tools/test.sh and tools/sanitize.sh share: configure and build with the given preset of
# CMakePresets.json (and any further CMake options), then run every test of that build. As root it also starts a test print system
# (tests/print-system.sh) for the end-to-end print tests; without root those tests are skipped.
#
#   bash tools/run-tests.sh PRESET [cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
shift
bash tools/install-deps.sh test
cmake --preset "$preset" "$@"
cmake --build --preset "$preset" -j"$(nproc)"

unset PRINTER LPDEST
if [ "$(id -u)" -eq 0 ]; then
    TESSARO_PRINT_JOBS=$(bash tests/print-system.sh start)
    export TESSARO_PRINT_JOBS
    trap 'bash tests/print-system.sh stop' EXIT
fi
ctest --preset "$preset" -j"$(nproc)"

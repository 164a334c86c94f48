#!/usr/bin/env bash
# Builds Tessaro with its tests as tools/test.sh does, then runs the whole suite five times over, twice as
# many tests at once as there are cores: a test that passes by timing (one that acts before what it waits
# for is there, or sleeps instead of waiting) fails here. A test that fails is not run again.
#
#   bash tools/shake.sh [repeats]      (5 when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-5}
bash tools/install-deps.sh test
cmake --preset default
cmake --build --preset default -j"$(nproc)"

unset PRINTER LPDEST
if [ "$(id -u)" -eq 0 ]; then
    TESSARO_PRINT_JOBS=$(bash tests/print-system.sh start)
    export TESSARO_PRINT_JOBS
    trap 'bash tests/print-system.sh stop' EXIT
fi
ctest --preset default --repeat until-fail:"$repeats" -j $((2 * $(nproc)))

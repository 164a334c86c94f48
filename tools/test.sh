#!/usr/bin/env bash
# Builds Tessaro with its tests and runs them all. As root it also starts a test print system
# (tests/print-system.sh) for the end-to-end print tests; without root those tests are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
cmake -S . -B build -DTESSARO_TESTS=ON -DTESSARO_BENCH=ON
cmake --build build -j"$(nproc)"

unset PRINTER LPDEST
if [ "$(id -u)" -eq 0 ]; then
    TESSARO_PRINT_JOBS=$(bash tests/print-system.sh start)
    export TESSARO_PRINT_JOBS
    trap 'bash tests/print-system.sh stop' EXIT
fi
ctest --test-dir build --output-on-failure -j"$(nproc)"

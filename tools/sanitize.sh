#!/usr/bin/env bash
# Builds the libraries and tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and
# runs every test there; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
cmake -S . -B build-asan -DTESSARO_SANITIZE=ON -DTESSARO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$(nproc)"

unset PRINTER LPDEST
if [ "$(id -u)" -eq 0 ]; then
    TESSARO_PRINT_JOBS=$(bash tests/print-system.sh start)
    export TESSARO_PRINT_JOBS
    trap 'bash tests/print-system.sh stop' EXIT
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

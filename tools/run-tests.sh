#!/usr/bin/env bash
# The steps tools/test.sh and tools/sanitize.sh share: configure and build the given folder with the
# given CMake options, then run every test there. As root it also starts a test print system
# (tests/print-system.sh) for the end-to-end print tests; without root those tests are skipped.
#
#   bash tools/run-tests.sh BUILD_DIR [cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
bash tools/install-deps.sh test
cmake -S . -B "$build" "$@"
cmake --build "$build" -j"$(nproc)"

unset PRINTER LPDEST
if [ "$(id -u)" -eq 0 ]; then
    TESSARO_PRINT_JOBS=$(bash tests/print-system.sh start)
    export TESSARO_PRINT_JOBS
    trap 'bash tests/print-system.sh stop' EXIT
fi
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

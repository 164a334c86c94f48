#!/usr/bin/env bash
# Builds Tessaro with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
cmake -S . -B build -DTESSARO_TESTS=ON -DTESSARO_BENCH=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

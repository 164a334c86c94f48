#!/usr/bin/env bash
# Builds Tessaro and starts it. The build folder holds the simulated antenna driver beside the
# program, so without a real antenna the program runs in demonstration mode.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
cmake -S . -B build -DTESSARO_TESTS=OFF -DTESSARO_BENCH=OFF
cmake --build build -j"$(nproc)" --target tessaro velkorsim
exec build/tessaro

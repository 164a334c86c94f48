#!/usr/bin/env bash
# Builds the libFuzzer target with clang in build-fuzz and runs it.
#
#   bash tools/fuzz.sh [libFuzzer flags]     e.g. -runs=10000000, or -max_total_time=30 (the default)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
cmake --preset fuzz
cmake --build --preset fuzz -j"$(nproc)" --target fuzz_ringpath
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-max_total_time=30)
fuzzer=$PWD/build-fuzz/fuzz_ringpath
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cd "$corpus" # crash files land here
"$fuzzer" "${args[@]}" "$corpus"

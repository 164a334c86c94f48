#!/usr/bin/env bash
# Builds the libraries and tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and
# runs every test there; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash tools/run-tests.sh asan

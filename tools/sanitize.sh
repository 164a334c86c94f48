#!/usr/bin/env bash
# Builds the libraries and tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and
# runs every test there; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# handle_segv=0: the bridge tests make a driver crash on purpose and check that the bridge ends by the signal,
# as it does outside a sanitizer build; a crash of our own code still fails its test.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_segv=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash tools/run-tests.sh asan

#!/usr/bin/env bash
# Builds Tessaro with its tests and runs them all (see tools/run-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash tools/run-tests.sh default

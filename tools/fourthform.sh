#!/usr/bin/env bash
# Builds Tessaro with a fourth code form of the tests' own (TESSARO_FOURTH_CODE_FORM, in build-fourthform) and
# runs every test there: a new form is one row of CodeForms and one field of Control, and nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash tools/run-tests.sh fourthform

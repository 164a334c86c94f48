#!/usr/bin/env bash
# Fails when a C++ file is not laid out as .clang-format says. The formatter is Debian's clang-format-14,
# so every machine lays out the code the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz
# and runs each in turn, every one on a seed corpus made from real inputs (tests/fuzzseeds.sh):
#   fuzz_ringpath    raw driver replies through the tick and the code queue to the ring code
#   fuzz_bridgewire  the bridge's wire as the program reads it, from a stand-in bridge process (the frames
#                    the bridge writes: greeting, replies, a driver's window notice)
#   fuzz_jetstream   the Access reader's output as the program parses it (streams the real reader writes)
#   fuzz_dbfile      the store's readers of a database header, a hot journal and a WAL file (files SQLite
#                    writes)
#   fuzz_jetreader   libmdb inside the real Access reader process, read as the take-over reads it (the
#                    Access fixtures of tests/fixtures/jet)
# A crash or a hang is kept in build-fuzz/findings/TARGET/ and fails the run.
#
#   bash tools/fuzz.sh [libFuzzer flags]     e.g. -runs=100000, or -max_total_time=30 (the default), per target
#   TESSARO_FUZZ_TARGETS="fuzz_dbfile"       only these
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash tools/install-deps.sh test
targets=(${TESSARO_FUZZ_TARGETS:-fuzz_ringpath fuzz_bridgewire fuzz_jetstream fuzz_dbfile fuzz_jetreader})
cmake --preset fuzz
cmake --build --preset fuzz -j"$(nproc)" --target "${targets[@]}" tessaro-jetreader
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-max_total_time=30)
fixtures=$repo/tests/fixtures/jet
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$repo/tests/fuzzseeds.sh"

for target in "${targets[@]}"; do
    corpus=$work/corpus-$target
    findings=$repo/build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    extra=()
    case $target in
        fuzz_bridgewire)
            seed_bridgewire "$corpus"
            extra=(-timeout=10) ;;
        fuzz_jetstream) seed_jetstream "$corpus" ;;
        fuzz_dbfile) seed_dbfile "$corpus" ;;
        fuzz_jetreader)
            seed_jetreader "$corpus"
            if [ -z "$(ls -A "$corpus")" ]; then
                echo "fuzz.sh: no Access fixtures in $fixtures: fuzz_jetreader left out" >&2
                continue
            fi
            # Each input is a whole reader process; one that loops is stopped by the program in a second.
            extra=(-timeout=30 -max_len=262144) ;;
    esac
    echo "== $target"
    (cd "$work" && "$repo/build-fuzz/$target" "${extra[@]}" "${args[@]}" -artifact_prefix="$findings/" "$corpus")
done

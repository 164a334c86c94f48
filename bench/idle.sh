#!/usr/bin/env bash
# CPU used by the real window while "Starten" waits and no ring comes (the tick still calls the
# driver every 30 ms). Runs the window offscreen through the test host for SECONDS (default 10).
#
#   bash bench/idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-10}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$build/libvelkor.so" "$dir/"
: > "$dir/script.txt" # no ring at all
export TESSARO_ANTENNA_SCRIPT="$dir/script.txt" TESSARO_ANTENNA_LOG="$dir/antenna.log"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir"

"$build/deskhost" "$dir" 1 "$dir/beeps.txt" &
pid=$!
sleep 1 # start-up and the first ticks
ticks() { awk '{print $1}' "/proc/$pid/schedstat"; } # nanoseconds on a CPU
calls_before=$(wc -l < "$dir/antenna.log")
before=$(ticks)
sleep "$seconds"
after=$(ticks)
calls_after=$(wc -l < "$dir/antenna.log")
kill "$pid"
wait "$pid" 2>/dev/null || true

awk -v t=$((after - before)) -v s="$seconds" -v c=$((calls_after - calls_before)) \
    'BEGIN { printf "idle registration: %.2f %% of one core over %d s, %d driver calls (%.1f per second)\n", 100 * t / 1e9 / s, s, c, c / s }'

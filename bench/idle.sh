#!/usr/bin/env bash
# CPU used by the real window while "Starten" waits and no ring comes (the tick still calls the driver
# every 30 ms), beside what a wait that spins on non-blocking yields would cost. Runs the window
# offscreen through the test host for SECONDS each (default 10).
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

measure() { # MODE: prints the percentage of one core
    rm -f "$dir/antenna.log" "$dir/Controle.mdb"*
    "$build/deskhost" "$dir" 1 "$dir/beeps.txt" 0 "$1" &
    local pid=$!
    sleep 1 # start-up and the first ticks
    local before after calls_before calls_after
    calls_before=$(wc -l < "$dir/antenna.log")
    before=$(awk '{print $1}' "/proc/$pid/schedstat") # nanoseconds on a CPU
    sleep "$seconds"
    after=$(awk '{print $1}' "/proc/$pid/schedstat")
    calls_after=$(wc -l < "$dir/antenna.log")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -v t=$((after - before)) -v s="$seconds" -v c=$((calls_after - calls_before)) -v m="$2" \
        'BEGIN { printf "%-40s %7.2f %% of one core, %.1f driver calls a second\n", m, 100 * t / 1e9 / s, c / s; print 100 * t / 1e9 / s > "/dev/stderr" }'
}

exec 3>&1
blocking=$(measure "" "waiting for the next event (the program):" 2>&1 >&3)
spinning=$(measure spin "spinning on non-blocking yields:" 2>&1 >&3)
awk -v b="$blocking" -v s="$spinning" 'BEGIN { printf "the spinning wait costs %.0f times as much\n", s / (b > 0 ? b : 0.001) }'

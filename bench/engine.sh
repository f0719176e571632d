#!/bin/sh
# Streaming engine: first byte, seeks, throughput and memory against a loopback seeder.
set -eu
BUILD=${1:-build}
BIN="$BUILD/bench/engine_bench"
[ -x "$BIN" ] || { echo "engine.sh: $BIN not built (ninja -C $BUILD engine_bench)"; exit 1; }
echo "load before: $(cat /proc/loadavg)"
for mode in firstbyte seek throughput memory upload; do
    echo "\$ $BIN $mode"
    "$BIN" "$mode"
done
echo "load after: $(cat /proc/loadavg)"

#!/bin/sh
# Streaming engine: first byte, seeks, throughput and memory against a loopback seeder.
set -eu
. "$(dirname "$0")/lib/loopback_only.sh"
BUILD=${1:-build}
BIN="$BUILD/bench/engine_bench"
[ -x "$BIN" ] || { echo "engine.sh: $BIN not built (ninja -C $BUILD engine_bench)"; exit 1; }
echo "load before: $(cat /proc/loadavg)"
for mode in firstbyte seek throughput memory upload; do
    echo "\$ $BIN $mode   (shipped settings)"
    "$BIN" "$mode"
done
# The figures of earlier runs were taken with DHT and uTP off.
for mode in firstbyte seek throughput; do
    echo "\$ NEMRA_BENCH_SETTINGS=loopback $BIN $mode"
    NEMRA_BENCH_SETTINGS=loopback "$BIN" "$mode"
done
echo "load after: $(cat /proc/loadavg)"

#!/bin/sh
# Requests per second and latency of GET /api/ping on a headless service with its own config
# dir. Target: at least 20,000 requests/s on 2 cores (wrk shares those cores).
set -eu
. "$(dirname "$0")/lib/loopback_only.sh"
BUILD=${1:-build}
NEMRA="$BUILD/src/nemra"
[ -x "$NEMRA" ] || { echo "ping: $NEMRA not built"; exit 1; }
command -v wrk >/dev/null || { echo "ping: wrk not installed, skipped"; exit 0; }

. "$(dirname "$0")/lib/start_service.sh"
trap stop_service EXIT INT TERM
start_service ""

wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$PORT/api/ping" > "$TMP/wrk.txt"
cat "$TMP/wrk.txt"
RPS=$(awk '/^Requests\/sec:/ {print $2}' "$TMP/wrk.txt")
echo "ping: ${RPS} requests/s (target >= 20000)"

#!/bin/sh
# GET /api/ping latency and the service's memory while 2,000 clients send their headers a line at
# a time and 2,000 never finish their bodies. Targets: p99 under 50 ms, RSS under 300 MiB.
set -eu
. "$(dirname "$0")/lib/loopback_only.sh"
BUILD=${1:-build}
NEMRA="$BUILD/src/nemra"
FLOOD="$BUILD/bench/flood_bench"
[ -x "$NEMRA" ] || { echo "flood: $NEMRA not built"; exit 1; }
[ -x "$FLOOD" ] || { echo "flood: $FLOOD not built"; exit 1; }

. "$(dirname "$0")/lib/start_service.sh"
trap stop_service EXIT INT TERM
start_service "update_url = \"\"\n"

"$FLOOD" "$PORT" "$PID" 2000 2000 20
kill -TERM "$PID"
wait "$PID" && echo "flood: service exited with status 0 on SIGTERM" || echo "flood: service exited with status $?"
PID=
grep -E "connection limit|accepting connections again|shutting down|stopped" "$TMP/serve.log" || true

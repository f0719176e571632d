#!/bin/sh
# GET /api/ping latency and the service's memory while 2,000 clients send their headers a line at
# a time and 2,000 never finish their bodies. Targets: p99 under 50 ms, RSS under 300 MiB.
set -eu
. "$(dirname "$0")/loopback_only.sh"
BUILD=${1:-build}
NEMRA="$BUILD/src/nemra"
FLOOD="$BUILD/bench/flood_bench"
[ -x "$NEMRA" ] || { echo "flood: $NEMRA not built"; exit 1; }
[ -x "$FLOOD" ] || { echo "flood: $FLOOD not built"; exit 1; }

TMP=$(mktemp -d)
PID=
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    [ -n "$PID" ] && wait "$PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$TMP/config/nemra"
printf 'listen = "127.0.0.1:%s"\nconfig_version = 1\nupdate_url = ""\n' "$PORT" > "$TMP/config/nemra/config.toml"
HOME="$TMP" XDG_CONFIG_HOME="$TMP/config" XDG_CACHE_HOME="$TMP/cache" "$NEMRA" serve 2>"$TMP/serve.log" &
PID=$!

i=0
until [ "$(curl -s "http://127.0.0.1:$PORT/api/ping" 2>/dev/null)" = nemra ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$PID" 2>/dev/null; then
        echo "flood: service did not start"; cat "$TMP/serve.log"; exit 1
    fi
    sleep 0.1
done

"$FLOOD" "$PORT" "$PID" 2000 2000 20
kill -TERM "$PID"
wait "$PID" && echo "flood: service exited with status 0 on SIGTERM" || echo "flood: service exited with status $?"
PID=
grep -E "connection limit|accepting connections again|shutting down|stopped" "$TMP/serve.log" || true

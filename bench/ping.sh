#!/bin/sh
# Requests per second and latency of GET /api/ping on a headless service with its own config
# dir. Target: at least 20,000 requests/s on 2 cores (wrk shares those cores).
set -eu
. "$(dirname "$0")/loopback_only.sh"
BUILD=${1:-build}
NEMRA="$BUILD/src/nemra"
[ -x "$NEMRA" ] || { echo "ping: $NEMRA not built"; exit 1; }
command -v wrk >/dev/null || { echo "ping: wrk not installed, skipped"; exit 0; }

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
printf 'listen = "127.0.0.1:%s"\nconfig_version = 1\n' "$PORT" > "$TMP/config/nemra/config.toml"
HOME="$TMP" XDG_CONFIG_HOME="$TMP/config" XDG_CACHE_HOME="$TMP/cache" "$NEMRA" serve 2>"$TMP/serve.log" &
PID=$!

i=0
until [ "$(curl -s "http://127.0.0.1:$PORT/api/ping" 2>/dev/null)" = nemra ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$PID" 2>/dev/null; then
        echo "ping: service did not start"; cat "$TMP/serve.log"; exit 1
    fi
    sleep 0.1
done

wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$PORT/api/ping" > "$TMP/wrk.txt"
cat "$TMP/wrk.txt"
RPS=$(awk '/^Requests\/sec:/ {print $2}' "$TMP/wrk.txt")
echo "ping: ${RPS} requests/s (target >= 20000)"

# Sourced by the benchmarks that measure the program itself: starts `nemra serve` from $NEMRA on
# a free loopback port, with its configuration, cache and home in a temporary folder, and waits
# for its ping. Sets TMP, PORT and PID; the caller's EXIT trap calls stop_service.
# $1: extra lines for config.toml.
TMP=$(mktemp -d)
PID=
stop_service() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    [ -n "$PID" ] && wait "$PID" 2>/dev/null || true
    rm -rf "$TMP"
}

start_service() {
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$TMP/config/nemra"
    printf 'listen = "127.0.0.1:%s"\nconfig_version = 1\n%b' "$PORT" "${1:-}" > "$TMP/config/nemra/config.toml"
    HOME="$TMP" XDG_CONFIG_HOME="$TMP/config" XDG_CACHE_HOME="$TMP/cache" "$NEMRA" serve 2>"$TMP/serve.log" &
    PID=$!
    i=0
    until [ "$(curl -s "http://127.0.0.1:$PORT/api/ping" 2>/dev/null)" = nemra ]; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$PID" 2>/dev/null; then
            echo "service did not start"; cat "$TMP/serve.log"; exit 1
        fi
        sleep 0.1
    done
}

#!/bin/sh
# Runs a command on a virtual X display of its own with a system tray host (trayer) on it, as a
# desktop would have: DISPLAY and QT_QPA_PLATFORM=xcb are set for the command. The display and
# the tray host are stopped when the command ends.
set -eu
for tool in Xvfb trayer; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
TMP=$(mktemp -d)
XVFB=
TRAYER=
cleanup() {
    [ -n "$TRAYER" ] && kill "$TRAYER" 2>/dev/null || true
    [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null || true
    [ -n "$TRAYER" ] && wait "$TRAYER" 2>/dev/null || true
    [ -n "$XVFB" ] && wait "$XVFB" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

# The server picks a free display number itself and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$TMP/display" 2>"$TMP/xvfb.log" &
XVFB=$!
i=0
until [ -s "$TMP/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$XVFB" 2>/dev/null; then
        echo "Xvfb did not start"; cat "$TMP/xvfb.log"; exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(cat "$TMP/display")"
export DISPLAY QT_QPA_PLATFORM=xcb
[ -n "${XDG_RUNTIME_DIR:-}" ] || { XDG_RUNTIME_DIR="$TMP/runtime"; mkdir -m 700 "$XDG_RUNTIME_DIR"; export XDG_RUNTIME_DIR; }

trayer --edge bottom --align right --widthtype request --height 32 --transparent false >"$TMP/trayer.log" 2>&1 &
TRAYER=$!

"$@"

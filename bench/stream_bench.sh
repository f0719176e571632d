#!/bin/sh
# Stream endpoints over real HTTP against a loopback seeder (separate processes, so the serving
# process's memory is its own): open to first byte, sequential throughput with curl against the
# bare engine reader (first stream of a fresh process, and again once the cache is full), first
# byte of a range at 70 % of a fresh torrent, a real decoder's first frame (ffmpeg, from the start
# and after a seek), peak RSS with a 256 MiB cache, and 8 concurrent streams.
# Usage: stream_bench.sh <builddir> [base URL of another streamer with the same /api/open and
# /stream/ routes, e.g. http://127.0.0.1:9200: it is measured the same way on the same seeder]
set -eu
# The shipped settings inside a loopback-only network; another streamer to compare with lives
# outside such a network, so then DHT and uTP go off instead and nothing leaves the machine.
if [ -z "${2:-}" ]; then
    . "$(dirname "$0")/lib/loopback_only.sh"
else
    export NEMRA_BENCH_SETTINGS=loopback
fi
BUILD=${1:-build}
OTHER=${2:-}
BIN="$BUILD/bench/stream_bench"
[ -x "$BIN" ] || { echo "stream_bench.sh: $BIN not built (ninja -C $BUILD stream_bench)"; exit 1; }
command -v curl >/dev/null || { echo "stream_bench.sh: curl is missing"; exit 1; }

TMP=$(mktemp -d)
SEED=""
SERVE=""
cleanup() {
    exec 3>&- 4>&- 2>/dev/null || true
    [ -n "$SEED" ] && kill "$SEED" 2>/dev/null || true
    [ -n "$SERVE" ] && kill "$SERVE" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
# Waits until file $1 has a line starting with $2 (at most $3 seconds).
waitline() {
    i=0
    while ! grep -q "^$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -gt $(($3 * 10)) ] && { echo "timed out waiting for $2 in $1"; cat "$1" "$1.err" 2>/dev/null; exit 1; }
        sleep 0.1
    done
}

echo "load before: $(cat /proc/loadavg)"
# A real clip for the decoder: 30 s of 720p H.264 with AAC sound in Matroska.
CLIP=""
if command -v ffmpeg >/dev/null; then
    mkdir "$TMP/clip"
    ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t 30 -c:v libx264 -preset ultrafast -g 60 -c:a aac -shortest "$TMP/clip/clip.mkv" && CLIP="$TMP/clip/clip.mkv"
fi
[ -n "$CLIP" ] || echo "stream_bench.sh: no ffmpeg, so no decoder figures"
mkfifo "$TMP/seed.in" "$TMP/serve.in"
"$BIN" seed $CLIP <"$TMP/seed.in" >"$TMP/seed.out" 2>"$TMP/seed.out.err" &
SEED=$!
exec 3>"$TMP/seed.in"
"$BIN" serve 256 <"$TMP/serve.in" >"$TMP/serve.out" 2>"$TMP/serve.out.err" &
SERVE=$!
exec 4>"$TMP/serve.in"
waitline "$TMP/serve.out" url 30
waitline "$TMP/seed.out" "magnet part7" 300
URL=$(awk '$1 == "url" { print $2 }' "$TMP/serve.out")
magnet() { awk -v n="$1" '$1 == "magnet" && $2 == n { print $3 }' "$TMP/seed.out"; }
SIZE=500000000

# measure <label> <base URL> <pid of the serving process, or empty>
measure() {
    L=$1
    URL=$2
    PID=$3
    open() {
        curl -sf -X POST -H 'X-Nemra: 1' --data "{\"kind\":\"magnet\",\"value\":\"$(magnet "$1")\"}" "$URL/api/open" |
            sed 's/.*"hash":"\([0-9a-f]*\)".*/\1/'
    }
    rss() { if [ -n "$PID" ]; then echo "$(($(awk '/VmHWM/ { print $2 }' "/proc/$PID/status") / 1024)) MiB"; else echo "n/a"; fi; }

    # (1) POST /api/open, then the first byte of the stream.
    t0=$(now)
    H=$(open big.mkv)
    t1=$(now)
    curl -sf -o /dev/null -r 0-0 "$URL/stream/$H/0"
    t2=$(now)
    echo "$L (1) open -> first byte of /stream/ (500 MB file): $(calc "$t2 - $t0") s (open $(calc "$t1 - $t0") s) [target < 0.3 s]"

    # (2) The whole file through curl.
    set -- $(curl -sf -o /dev/null -w '%{size_download} %{time_total}' "$URL/stream/$H/0")
    HTTP=$(calc "$1 / $2 / 1e6")
    RSS=$(rss)
    echo "$L (2) sequential GET /stream/ with curl: $1 bytes in $2 s = $HTTP MB/s [target >= 120 MB/s]"

    # (3) A range at 70 % right after opening another torrent. One byte: the headers go out
    # before the body is read, so time_total is the first body byte.
    t0=$(now)
    H2=$(open big2.mkv)
    t1=$(now)
    FROM=$((SIZE * 7 / 10))
    TTFB=$(curl -sf -o /dev/null -r "$FROM-$FROM" -w '%{time_total}' "$URL/stream/$H2/0")
    echo "$L (3) range at 70 % right after open: first byte $TTFB s after the request (open took $(calc "$t1 - $t0") s) [target < 0.25 s]"

    # (2w) The rest of that torrent, whole, now that the cache is full and its memory reused.
    set -- $(curl -sf -o /dev/null -w '%{size_download} %{time_total}' "$URL/stream/$H2/0")
    HTTPW=$(calc "$1 / $2 / 1e6")
    echo "$L (2w) sequential GET /stream/ of a second file, cache already full: $1 bytes in $2 s = $HTTPW MB/s"

    # (3b) A decoder's first frame: open, then ffmpeg reads the Matroska clip from the stream.
    if [ -n "$CLIP" ]; then
        t0=$(now)
        HC=$(open clip)
        ffmpeg -v error -i "$URL/stream/$HC/0" -frames:v 1 -f null - </dev/null
        t1=$(now)
        ffmpeg -v error -ss 20 -i "$URL/stream/$HC/0" -frames:v 1 -f null - </dev/null
        t2=$(now)
        echo "$L (3b) ffmpeg's first decoded frame: $(calc "$t1 - $t0") s from POST /api/open (open included); after a seek to 20 s of the open clip: $(calc "$t2 - $t1") s"
    fi

    # (4) Peak RSS of the serving process up to the end of (2).
    echo "$L (4) peak RSS of the serving process during (2): $RSS [target <= 400 MiB with cache 256 MiB]"

    # (5) Eight streams of eight files at once.
    i=0
    while [ $i -lt 8 ]; do
        eval "P$i=\$(open part$i.mkv)"
        rm -f "$TMP/c$i"
        i=$((i + 1))
    done
    t0=$(now)
    i=0
    while [ $i -lt 8 ]; do
        eval "h=\$P$i"
        curl -sf -o /dev/null -w '%{size_download} %{time_total}\n' "$URL/stream/$h/0" >"$TMP/c$i.part" &&
            mv "$TMP/c$i.part" "$TMP/c$i" &
        i=$((i + 1))
    done
    for f in 0 1 2 3 4 5 6 7; do
        while [ ! -s "$TMP/c$f" ]; do sleep 0.1; done
    done
    t1=$(now)
    cat "$TMP"/c? | awk -v wall="$(calc "$t1 - $t0")" -v L="$L" '
        { bytes += $1; r = $1 / $2 / 1e6; s += r; s2 += r * r; if (min == "" || r < min) min = r; if (r > max) max = r; n++ }
        END { printf "%s (5) 8 concurrent streams: %.0f MB in %.2f s = %.1f MB/s aggregate; per stream %.1f..%.1f MB/s, Jain fairness %.3f\n",
              L, bytes / 1e6, wall, bytes / wall / 1e6, min, max, s * s / (n * s2) }'
    echo "$L     peak RSS of the serving process after (5): $(rss)"
}

measure nemra "$URL" "$SERVE"
# The bare reader the same way: a fresh process's first file, then a second one with the cache full.
"$BIN" read "$(magnet big.mkv)" "$(magnet big2.mkv)" >"$TMP/reader"
READER=$(sed -n '1s/.*: \([0-9.]*\) MB\/s.*/\1/p' "$TMP/reader")
READERW=$(sed -n '2s/.*: \([0-9.]*\) MB\/s.*/\1/p' "$TMP/reader")
echo "nemra (2) engine reader alone, first file of a fresh process: $READER MB/s; GET /stream/ reaches $(calc "$HTTP / $READER * 100") % of it [target >= 90 %]"
echo "nemra (2w) engine reader alone, second file with the cache full: $READERW MB/s; GET /stream/ reaches $(calc "$HTTPW / $READERW * 100") % of it [target >= 90 %]"
echo "nemra (1) engine reader alone: $(sed -n '1s/.*(\(.*\))/\1/p' "$TMP/reader")"
if [ -n "$OTHER" ]; then
    measure other "${OTHER%/}" ""
fi
echo "load after: $(cat /proc/loadavg)"

#!/bin/sh
# From the play action ("Смотреть") to mpv's first decoded frame, preload included, on a clip
# from a loopback seeder through the service (target < 1.5 s): sh bench/player.sh <builddir>
set -eu
BUILD=${1:-build}
[ -x "$BUILD/bench/player_bench" ] || { echo "player: $BUILD/bench/player_bench not built"; exit 0; }
for tool in mpv ffmpeg; do
    command -v "$tool" >/dev/null || { echo "player: $tool is not installed"; exit 0; }
done
QT_QPA_PLATFORM=offscreen exec "$BUILD/bench/player_bench"

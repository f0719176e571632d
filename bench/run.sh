#!/bin/sh
# Runs every benchmark against the build in $1 (default: build) and prints its figures.
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
for b in bench/*.sh; do
    [ "$b" = bench/run.sh ] && continue
    echo "== $b"
    sh "$b" "$BUILD"
done

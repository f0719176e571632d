#!/bin/sh
# Viewing-state benchmark (progress writes, continue list) over 10,000 titles: sh bench/state.sh <builddir>
set -eu
BUILD=${1:-build}
exec "$BUILD/bench/state_bench"

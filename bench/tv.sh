#!/bin/sh
# TV home and title pages over the built-in catalog with 1,000 progress rows: sh bench/tv.sh <builddir>
set -eu
BUILD=${1:-build}
exec "$BUILD/bench/tv_bench"

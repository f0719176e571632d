#!/bin/sh
# Relevance filter, watch options and pick, and a title's release list through the service,
# on the saved tracker pages: sh bench/release.sh <builddir>
set -eu
BUILD=${1:-build}
exec "$BUILD/bench/release_bench"

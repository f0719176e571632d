#!/bin/sh
# Catalog benchmark on the built-in snapshot: sh bench/catalog.sh <builddir>
set -eu
BUILD=${1:-build}
exec "$BUILD/bench/catalog_bench"

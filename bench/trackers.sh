#!/bin/sh
# Release-title parsing and search-page reading: sh bench/trackers.sh <builddir>
set -eu
BUILD=${1:-build}
exec "$BUILD/bench/trackers_parse"

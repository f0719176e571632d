#!/bin/sh
# The episode parser over 100,000 file paths, and the file listing of a 24-file season pack
# through the service on a loopback swarm: sh bench/files.sh <builddir>
set -eu
BUILD=${1:-build}
exec "$BUILD/bench/files_bench"

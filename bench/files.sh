#!/bin/sh
# The episode parser over 100,000 file paths, and the file listing of a 24-file season pack
# through the service on a loopback swarm, with the shipped engine settings and with DHT and uTP
# off: sh bench/files.sh <builddir>
set -eu
. "$(dirname "$0")/lib/loopback_only.sh"
BUILD=${1:-build}
exec "$BUILD/bench/files_bench"

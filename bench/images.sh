#!/bin/sh
# Pictures from the service's memory and, after a restart, from its disk folder, with 64
# clients at once: sh bench/images.sh <builddir>
set -eu
BUILD=${1:-build}
exec "$BUILD/bench/images_bench"

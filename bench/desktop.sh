#!/bin/sh
# The window against a warm service on a virtual display: first paint of the home page with
# posters after `nemra ui <url>` (target < 1 s) and the window's memory after scrolling 1,000
# posters (target < 200 MiB), and the frames of the films page scrolled through 2,000 titles (target
# mean < 16 ms): sh bench/desktop.sh <builddir>
set -eu
BUILD=${1:-build}
[ -x "$BUILD/bench/desktop_bench" ] || { echo "desktop: $BUILD/bench/desktop_bench not built"; exit 0; }
exec sh "$(dirname "$0")/../tests/desktop/on_virtual_display.sh" "$BUILD/bench/desktop_bench" "$BUILD/src/nemra"

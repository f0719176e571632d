#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache iproute2 util-linux pkg-config git ca-certificates curl python3 openssl
libboost-dev libtorrent-rasterbar-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev
libre2-dev libmodest-dev libtomlplusplus-dev nlohmann-json3-dev libsimdjson-dev
zlib1g-dev libzip-dev libfmt-dev qt6-base-dev
libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-16 libclang-rt-16-dev llvm-16
wrk mpv ffmpeg mkvtoolnix xvfb xauth trayer
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "installing:$missing"
SUDO=""
if [ "$(id -u)" != "0" ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q $missing

#!/bin/sh
# Signs release archives for the program's self-update, with the openssl command line only.
#
#   release-sign.sh keygen PRIVATE.pem PUBLIC.pem   make an Ed25519 key pair
#   release-sign.sh sign PRIVATE.pem ARCHIVE.zip    write ARCHIVE.zip.sig beside the archive
#   release-sign.sh verify PUBLIC.pem ARCHIVE.zip   check ARCHIVE.zip.sig as the program does
#
# The signature is the 64 raw bytes of Ed25519 over the whole archive. The private key never
# belongs in the repository; the public key goes into src/update/release_key.h.
set -eu

usage() {
    echo "usage: $0 keygen PRIVATE.pem PUBLIC.pem | sign PRIVATE.pem ARCHIVE | verify PUBLIC.pem ARCHIVE" >&2
    exit 2
}

[ $# -eq 3 ] || usage
command -v openssl >/dev/null || { echo "$0: openssl not found" >&2; exit 1; }

case "$1" in
keygen)
    if [ -e "$2" ]; then
        echo "$0: $2 exists; refusing to overwrite a private key" >&2
        exit 1
    fi
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$2")
    openssl pkey -in "$2" -pubout -out "$3"
    ;;
sign)
    openssl pkeyutl -sign -inkey "$2" -rawin -in "$3" -out "$3.sig"
    # A signature that the public half does not accept is never published.
    openssl pkey -in "$2" -pubout | openssl pkeyutl -verify -pubin -inkey /dev/stdin -rawin -in "$3" -sigfile "$3.sig" >/dev/null
    ;;
verify)
    openssl pkeyutl -verify -pubin -inkey "$2" -rawin -in "$3" -sigfile "$3.sig"
    ;;
*)
    usage
    ;;
esac

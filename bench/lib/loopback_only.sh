# Sourced first by the benchmarks that run the program as it ships (DHT, local discovery and
# port mapping on): re-runs the calling script in a network namespace of its own with only the
# loopback up, so its traffic never leaves this machine. Needs root.
if [ -z "${NEMRA_BENCH_ISOLATED:-}" ]; then
    NEMRA_BENCH_ISOLATED=1 exec unshare --net -- sh -c 'ip link set lo up && exec sh "$0" "$@"' "$0" "$@"
fi

#!/bin/sh
# Runs every fuzz target of a build for a while, starting from its seeds in fuzz/corpus.
# Usage: fuzz/run.sh <build dir> <seconds per target>
# New inputs go to <build dir>/corpus/<target>, never into the committed seeds; an input that
# crashes or breaks an invariant is saved as <build dir>/artifacts/<target>-crash-... and the
# run fails with its report.
set -eu
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

# Same stance as the sanitized test run: the first report is fatal, leaks included.
# Known defects of libraries we cannot change are listed, with reasons, in tools/asan.supp.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:suppressions=$here/../tools/asan.supp:${ASAN_OPTIONS:-}"
# Reports name functions and lines only with clang's own symbolizer.
if [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

mkdir -p "$build/artifacts"
failed=""
for seeds in "$here"/corpus/*/; do
    name=$(basename "$seeds")
    bin="$build/fuzz/fuzz_$name"
    if [ ! -x "$bin" ]; then
        echo "fuzz_$name: not built" >&2
        failed="$failed $name"
        continue
    fi
    mkdir -p "$build/corpus/$name"
    log="$build/artifacts/$name.log"
    # -timeout: an input taking 10 s is a hang worth a report.
    if "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$seeds" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
        units=$(find "$build/corpus/$name" -type f | wc -l)
        echo "fuzz_$name: ok, ${runs:-?} runs in ${seconds} s, coverage ${cov:-?}, $units inputs in $build/corpus/$name"
    else
        echo "fuzz_$name: FAILED (log: $log)" >&2
        tail -n 60 "$log" >&2
        failed="$failed $name"
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz targets failed:$failed" >&2
    exit 1
fi

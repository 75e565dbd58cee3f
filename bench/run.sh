#!/usr/bin/env bash
# Makes the benchmark corpus in a temporary folder (or uses JLS_CORPUS when it is
# set), builds the benchmark with the release flags and prints its table.
#   bench/run.sh [--m32] [jls_bench options, e.g. --small --reps 7 --filter konqui]
# --m32 builds 32-bit (cmake/linux-i686.cmake) against the peer's i386 library.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=()
suffix=
if [ "${1:-}" = --m32 ]; then
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i686.cmake")
    suffix=-m32
    shift
fi
build=${JLS_BENCH_BUILD:-$root/build-bench$suffix}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "${JLS_CORPUS:-}" ]; then
    maker=$root/../shared/tools/make-corpus
    [ -x "$maker" ] || { echo "run.sh: no corpus maker at $maker; set JLS_CORPUS to a folder of PGM/PPM images" >&2; exit 2; }
    echo "making the corpus in $work/corpus ..."
    "$maker" "$work/corpus" >/dev/null
    export JLS_CORPUS=$work/corpus
fi

echo "building $build (Release) ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJLS_BUILD_BENCH=ON -DJLS_BUILD_TESTS=OFF "${toolchain[@]}" >/dev/null
cmake --build "$build" --target jls_bench -j"$(nproc)" >/dev/null
"$build/bench/jls_bench" "$@"

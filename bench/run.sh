#!/usr/bin/env bash
# Makes the benchmark corpus in a temporary folder (or uses JLS_CORPUS when it is
# set), builds the benchmark in Release, runs it and prints the MB/s table.
#   bench/run.sh [benchmark options, e.g. --benchmark_filter=decode/ --benchmark_min_time=1]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${JLS_BENCH_BUILD:-$root/build-bench}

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
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJLS_BUILD_BENCH=ON -DJLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target jls_bench -j"$(nproc)" >/dev/null

# JLS_BENCH_REPETITIONS > 1 reports the median of that many runs of each benchmark.
"$build/bench/jls_bench" --benchmark_min_time="${JLS_BENCH_MIN_TIME:-0.3}" \
  --benchmark_repetitions="${JLS_BENCH_REPETITIONS:-1}" "$@"

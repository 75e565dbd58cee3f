#!/usr/bin/env bash
# Proves that a change keeps every result: runs the benchmark's checks in two
# builds on the same corpus and compares, for every image, mode and road, the
# status and the hash of the stream or pixels each build produced.
#   bench/compare-builds.sh OLD_BUILD_DIR NEW_BUILD_DIR [CORPUS_DIR] [jls_bench options, e.g. --small]
# Each build dir must hold bench/jls_bench (-DJLS_BUILD_BENCH=ON). The corpus
# defaults to JLS_CORPUS. Exit status 0 when every line is the same.
set -euo pipefail
old=${1:?usage: compare-builds.sh OLD_BUILD_DIR NEW_BUILD_DIR [CORPUS_DIR] [options]}
new=${2:?usage: compare-builds.sh OLD_BUILD_DIR NEW_BUILD_DIR [CORPUS_DIR] [options]}
corpus=${3:-${JLS_CORPUS:?give a corpus folder or set JLS_CORPUS}}
shift $(($# < 3 ? $# : 3))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$old/bench/jls_bench" --corpus "$corpus" --check --digest "$work/old" "$@" >"$work/old.log" &
oldJob=$!
"$new/bench/jls_bench" --corpus "$corpus" --check --digest "$work/new" "$@" >"$work/new.log" || true
wait "$oldJob" || true
if [ ! -s "$work/old" ] || [ ! -s "$work/new" ]; then
    echo "compare-builds: a build gave no results" >&2
    cat "$work/old.log" "$work/new.log" >&2
    exit 2
fi
if diff "$work/old" "$work/new" >"$work/diff"; then
    echo "compare-builds: $(wc -l <"$work/new") results identical"
    exit 0
fi
echo "compare-builds: results differ (< old, > new):"
cat "$work/diff"
exit 1

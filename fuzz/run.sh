#!/usr/bin/env bash
# Runs every fuzz target at once for MINUTES minutes, the cores shared out
# among them, and prints per target the executions, the rate, the coverage and
# the findings.
#
#   fuzz/run.sh MINUTES
#   fuzz/run.sh --table      the table of the last run (or of one still running)
#
# Environment: TARGETS (which targets, default all), JOBS (cores to use,
# default all), MAX_LEN (every target's longest input instead of its own: from
# 65536 the seeds of the threaded drivers in corpus-large/ are fuzzed whole,
# libFuzzer cutting longer inputs to the longest), BUILD (the libFuzzer build
# folder, default build-fuzz; configured and built when it lacks the targets),
# OUT (default out/fuzz-run: new inputs in OUT/<target>/corpus, findings in
# OUT/<target>/findings, libFuzzer's log in OUT/<target>/log).
# The committed corpora are read, never written: add a finding to them by hand
# (minimised, under a name that says what it shows).
set -euo pipefail

if [ $# -ne 1 ] || { [ "$1" != --table ] && { ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -eq 0 ]; }; }; then
    echo "usage: $0 MINUTES | --table" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-fuzz}
out=${OUT:-$root/out/fuzz-run}
jobs=${JOBS:-$(nproc)}

# Each target: its longest input, as short as the inputs can be while still
# holding what the target needs (the file target: streams longer than the
# 10240-byte window); the rates the targets reach are in fuzz/README.md.
# The cores are shared out by weight, so that the targets reach a number of
# executions at about the same time (the file target runs about a third as
# many inputs per worker as the memory target, the encode target about half);
# the slower targets come first and get the cores that do not divide evenly.
targets=(decode_file encode decode_buffer image_readers)
[ -z "${TARGETS:-}" ] || read -r -a targets <<<"$TARGETS"
declare -A weight=([decode_buffer]=1 [decode_file]=3 [encode]=2 [image_readers]=1)
declare -A max_len=([decode_buffer]=4096 [decode_file]=16384 [encode]=1024 [image_readers]=4096)
declare -A dict=([decode_buffer]=stream [decode_file]=stream [encode]=encode [image_readers]=image_readers)
# The committed corpora each target starts from.
declare -A corpora=(
    [decode_buffer]="$root/fuzz/corpus/decode_buffer"
    [decode_file]="$root/fuzz/corpus/decode_file $root/fuzz/corpus/decode_buffer $root/fuzz/corpus-large/decode_file"
    [encode]="$root/fuzz/corpus/encode $root/fuzz/corpus-large/encode"
    [image_readers]="$root/fuzz/corpus/image_readers"
)

# Prints the table from the logs under $out (each worker's log is
# OUT/<target>/fuzz-N.log); answers 1 when a target has a finding or no log.
print_table() {
    local status=0 target dir executions cov ft findings workers seconds log last
    printf '%-14s %12s %10s %12s %8s %8s %9s\n' target executions "exec/s" "per worker" cov ft findings
    for target in "${targets[@]}"; do
        dir=$out/$target
        workers=$(cat "$dir/workers" 2>/dev/null || echo 1)
        findings=$(find "$dir/findings" -type f ! -name 'slow-unit-*' 2>/dev/null | wc -l)
        executions=0 cov=0 ft=0
        for log in "$dir"/fuzz-*.log; do
            [ -f "$log" ] || continue
            # A progress line: "#EXECS <event> cov: C ft: F corp: ... exec/s: R ...".
            last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true)
            [ -n "$last" ] || continue
            read -r e c f <<<"$(sed -E 's/^#([0-9]+)[[:space:]].*cov: ([0-9]+) ft: ([0-9]+).*/\1 \2 \3/' <<<"$last")"
            executions=$(( executions + e ))
            [ "$c" -le "$cov" ] || cov=$c
            [ "$f" -le "$ft" ] || ft=$f
        done
        seconds=$(( $(date +%s) - $(cat "$dir/started" 2>/dev/null || date +%s) ))
        [ -f "$dir/finished" ] && seconds=$(( $(cat "$dir/finished") - $(cat "$dir/started") ))
        [ "$seconds" -ge 1 ] || seconds=1
        if [ "$executions" -eq 0 ]; then
            printf '%-14s %12s %10s %12s %8s %8s %9s\n' "$target" - - - - - "$findings"
            status=1
            continue
        fi
        printf '%-14s %12s %10s %12s %8s %8s %9s\n' "$target" "$executions" $(( executions / seconds )) \
            $(( executions / seconds / workers )) "$cov" "$ft" "$findings"
        [ "$findings" -eq 0 ] || status=1
    done
    return $status
}

if [ "$1" = --table ]; then
    print_table
    exit
fi

missing=0
for target in "${targets[@]}"; do [ -x "$build/fuzz/fuzz_$target" ] || missing=1; done
if [ "$missing" -eq 1 ]; then
    cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DJLS_FUZZ=ON \
        -DJLS_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

pids=()
# Each target's fuzzer leads a process group of its own (its workers join it);
# an interrupt stops those groups.
trap 'for group in "${groups[@]}"; do kill -- "-$group" 2>/dev/null; done; exit 130' INT TERM
groups=()
# Each target's workers: one, and its weighted share of the cores left.
declare -A share=()
total_weight=0 given=0
for target in "${targets[@]}"; do total_weight=$(( total_weight + ${weight[$target]:-1} )); done
spare=$(( jobs > ${#targets[@]} ? jobs - ${#targets[@]} : 0 ))
for target in "${targets[@]}"; do
    share[$target]=$(( 1 + spare * ${weight[$target]:-1} / total_weight ))
    given=$(( given + share[$target] ))
done
for target in "${targets[@]}"; do
    [ "$given" -lt "$jobs" ] || break
    share[$target]=$(( share[$target] + 1 ))
    given=$(( given + 1 ))
done
for index in "${!targets[@]}"; do
    target=${targets[$index]}
    workers=${share[$target]}
    [ "$workers" -ge 1 ] || workers=1
    dir=$out/$target
    # findings/ holds this run's findings; an earlier run's are kept beside it.
    [ -z "$(ls -A "$dir/findings" 2>/dev/null)" ] || mv "$dir/findings" "$dir/findings-$(date +%Y%m%d-%H%M%S)"
    mkdir -p "$dir/corpus" "$dir/findings"
    echo "$workers" >"$dir/workers"
    seeds=()
    for corpus in ${corpora[$target]}; do [ -d "$corpus" ] && seeds+=("$corpus"); done
    rm -f "$dir"/fuzz-*.log "$dir/finished"
    date +%s >"$dir/started"
    # Independent workers sharing the target's corpus folder, each logging to
    # fuzz-N.log in the target's folder (a fork-mode run restarts its workers
    # every few seconds and spends most of its time replaying the corpus).
    (cd "$dir" && exec setsid "$build/fuzz/fuzz_$target" -jobs="$workers" -workers="$workers" \
        -max_total_time=$(( $1 * 60 )) -timeout=10 -rss_limit_mb=2048 -max_len="${MAX_LEN:-${max_len[$target]}}" \
        -dict="$root/fuzz/dict/${dict[$target]}.dict" -artifact_prefix="$dir/findings/" \
        "$dir/corpus" "${seeds[@]}" >"$dir/log" 2>&1) &
    groups+=($!)
    pids+=($!)
done
echo "fuzz/run.sh: ${#targets[@]} targets on $jobs cores for $1 minutes; logs in $out/<target>/log"
status=0
for index in "${!pids[@]}"; do
    wait "${pids[$index]}" || status=1
    date +%s >"$out/${targets[$index]}/finished"
done
print_table || status=1
exit "$status"


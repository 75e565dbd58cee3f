#!/usr/bin/env bash
# Runs every test of the project on every build, each one optimised (the default
# RelWithDebInfo: -O3 with symbols):
#   native          x86-64 Linux: the whole CTest suite with the benchmark's smoke test, then the
#                   conformance kit through build/tools/jls/jls
#   sanitizers      the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#   m32             32-bit Linux (-m32): the whole suite, the peer tests against the peer's i386 library
#   m32 sanitizers  the 32-bit suite with AddressSanitizer and UndefinedBehaviorSanitizer, built
#                   without threads (JLS_THREADS off), so the one-thread roads that build takes
#                   everywhere are tested too
#   mingw           32-bit Windows (mingw-w64): the GoogleTest suite, the ABI check and the tool's
#                   tests under Wine against jlsfilter.dll, the DLL export/import check, and the
#                   conformance kit through jls.exe under Wine
# Installs what is missing first (scripts/install-deps.sh). The conformance kit is
# used when it stands next to the checkout, in ../shared. The last line printed is
# "N passed, M failed" over everything (", K skipped" follows when tests were
# skipped); the exit status is 1 when anything failed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shared="$repo/../shared"
jobs=$(nproc)
total_passed=0
total_failed=0
total_skipped=0
summary=()

bash "$repo/scripts/install-deps.sh"

cmake_common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DJLS_WERROR=ON)
kit=""
checker=""
if [ -d "$shared/conformance" ] && [ -f "$shared/tools/conformance-check" ]; then
    kit=$(cd "$shared/conformance" && pwd)
    checker=$(cd "$shared/tools" && pwd)/conformance-check
    cmake_common+=(-DJLS_CONFORMANCE_DIR="$kit")
else
    echo "test-all: no conformance kit at $shared: the conformance checks do not run"
fi

# Wine keeps its prefix in the Windows build folder and shows no dialogs.
export WINEPREFIX="$repo/build-mingw/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
unset DISPLAY WAYLAND_DISPLAY
export UBSAN_OPTIONS=print_stacktrace=1

record() {  # record LABEL PASSED FAILED SECONDS [SKIPPED]
    local skipped=${5:-0}
    total_passed=$((total_passed + $2))
    total_failed=$((total_failed + $3))
    total_skipped=$((total_skipped + skipped))
    summary+=("$(printf '%-26s %5d passed, %4d failed, %3d skipped  %5ds' "$1" "$2" "$3" "$skipped" "$4")")
    echo "test-all: $1: $2 passed, $3 failed, $skipped skipped ($4 s)"
}

# configure_and_build LABEL DIR CMAKE_ARGS...: a failed build counts as one failure.
configure_and_build() {
    local label=$1 dir=$2; shift 2
    local start=$SECONDS
    echo "test-all: $label: building in $dir"
    mkdir -p "$dir"
    if ! { cmake -S "$repo" -B "$dir" "${cmake_common[@]}" "$@" && cmake --build "$dir" -j "$jobs"; } \
            >"$dir/build.log" 2>&1; then
        tail -n 60 "$dir/build.log"
        record "$label build" 0 1 $((SECONDS - start))
        return 1
    fi
    record "$label build" 1 0 $((SECONDS - start))
}

# run_ctest LABEL DIR [CTEST OPTIONS]: counts from CTest's closing line; no line
# counts as one failure. Tests CTest lists as skipped count as skipped, not as
# passed; tests that passed only when run again (--repeat) are named.
run_ctest() {
    local label=$1 dir=$2 start=$SECONDS
    shift 2
    (cd "$dir" && ctest -j "$jobs" --timeout 900 --output-on-failure "$@") >"$dir/ctest.log" 2>&1 || true
    grep -E '\*\*\*(Failed|Not Run|Timeout|Exception)' "$dir/ctest.log" | head -n 40 || true
    # A repeated run's result line has no "N/M" count in front.
    local again
    again=$(sed -nE 's/^ +Test +#[0-9]+: ([^ ]+) .* Passed .*/\1/p' "$dir/ctest.log")
    if [ -n "$again" ]; then echo "test-all: $label: passed only when run again:" $again; fi
    local closing
    closing=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -n 1 || true)
    if [ -z "$closing" ]; then
        tail -n 20 "$dir/ctest.log"
        record "$label tests" 0 1 $((SECONDS - start))
        return
    fi
    local failed total skipped
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$closing")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$closing")
    skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$dir/ctest.log" || true)
    record "$label tests" $((total - failed - skipped)) "$failed" $((SECONDS - start)) "$skipped"
}

# run_conformance LABEL [CHECKER OPTIONS] PROGRAM...: counts from the checker's closing line.
run_conformance() {
    local label=$1; shift
    local start=$SECONDS log
    log=$(mktemp)
    python3 "$checker" "$@" </dev/null >"$log" 2>&1 || true
    grep -Ev '^(ok|PASS)|^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 40 || true
    local closing
    closing=$(grep -E '^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1 || true)
    rm -f "$log"
    if [ -z "$closing" ]; then
        record "$label" 0 1 $((SECONDS - start))
        return
    fi
    local passed failed
    passed=$(sed -E 's/^([A-Za-z]+: )?([0-9]+) passed.*/\2/' <<<"$closing")
    failed=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$closing")
    record "$label" "$passed" "$failed" $((SECONDS - start))
}

if configure_and_build native "$repo/build" -DJLS_BUILD_BENCH=ON -DJLS_REQUIRE_PEER=ON; then
    run_ctest native "$repo/build"
    if [ -n "$checker" ]; then run_conformance "native conformance" "$repo/build/tools/jls/jls"; fi
fi

if configure_and_build sanitizers "$repo/build-asan" -DJLS_SANITIZE=ON -DJLS_REQUIRE_PEER=ON; then
    run_ctest sanitizers "$repo/build-asan"
fi

if configure_and_build m32 "$repo/build-m32" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/linux-i686.cmake" -DJLS_REQUIRE_PEER=ON; then
    run_ctest m32 "$repo/build-m32"
fi

if configure_and_build "m32 sanitizers" "$repo/build-m32-asan" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/linux-i686.cmake" \
        -DJLS_SANITIZE=ON -DJLS_REQUIRE_PEER=ON -DJLS_THREADS=OFF; then
    run_ctest "m32 sanitizers" "$repo/build-m32-asan"
fi

if configure_and_build mingw "$repo/build-mingw" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake"; then
    # Wine's first start creates its prefix; do it once here, not inside a test.
    # One server kept for the whole stage spares every short run its start-up.
    timeout 600 wineboot --init </dev/null >/dev/null 2>&1 || echo "test-all: wineboot did not finish cleanly"
    wineserver -p60 >/dev/null 2>&1 || true
    # Wine itself now and then crashes a program on its way out after every test
    # in it passed (seen under heavy load, never alone): a test that fails there
    # runs once more, and the log names it.
    run_ctest mingw "$repo/build-mingw" --repeat until-pass:2
    if [ -n "$checker" ]; then run_conformance "mingw conformance" --timeout 60 --budget 900 wine "$repo/build-mingw/jls.exe"; fi
    wineserver -k >/dev/null 2>&1 || true  # the server of this prefix only
fi

echo
echo "test-all: summary"
printf '  %s\n' "${summary[@]}"
if [ "$total_skipped" -gt 0 ]; then
    echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
else
    echo "$total_passed passed, $total_failed failed"
fi
[ "$total_failed" -eq 0 ]

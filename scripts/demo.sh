#!/usr/bin/env bash
# Builds the jls tool (native, Release) and shows it at work on the bundled
# sample: encodes it losslessly and near-losslessly, decodes it again, checks
# that the lossless decode gives back every sample, and prints the sizes, the
# compression ratio and the time of each step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JLS_DEMO_BUILD:-$root/build-demo}
sample=$root/samples/astronaut-176.ppm

echo "== building jls in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target jls -j"$(nproc)" >/dev/null
jls=$build/tools/jls/jls
"$jls" --version

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
timed() {  # timed VAR command...: runs the command, stores its time in ms
  local var=$1; shift
  local start; start=$(now_ms)
  "$@"
  printf -v "$var" '%d' $(( $(now_ms) - start ))
}
size() { wc -c <"$1" | tr -d ' '; }

raw=$(size "$sample")
echo "== sample: $(basename "$sample"), $raw bytes"

timed t_enc "$jls" encode "$sample" "$work/lossless.jls"
timed t_dec "$jls" decode "$work/lossless.jls" "$work/decoded.ppm"
timed t_near "$jls" encode "$sample" "$work/near3.jls" --near 3
"$jls" info "$work/lossless.jls"

raster=$((176 * 176 * 3))
if cmp -s <(tail -c "$raster" "$sample") <(tail -c "$raster" "$work/decoded.ppm"); then
  check="every sample identical"
else
  check="DECODED SAMPLES DIFFER"
fi

lossless=$(size "$work/lossless.jls")
near=$(size "$work/near3.jls")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "== results"
printf '%-28s %8s bytes\n' "raw image (PPM)" "$raw"
printf '%-28s %8s bytes  ratio %s:1  encode %d ms\n' "lossless JPEG-LS" "$lossless" "$(ratio "$raw" "$lossless")" "$t_enc"
printf '%-28s %8s bytes  ratio %s:1  encode %d ms\n' "near-lossless (NEAR 3)" "$near" "$(ratio "$raw" "$near")" "$t_near"
printf '%-28s %8s        decode %d ms, %s\n' "lossless decode" "" "$t_dec" "$check"
[ "$check" = "every sample identical" ]

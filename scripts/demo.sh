#!/usr/bin/env bash
# Builds the library and the jls program natively (Release) and shows them at
# work on the bundled sample: encodes it losslessly and near-losslessly, decodes
# the lossless stream again, checks that every sample came back, and prints the
# sizes, the compression ratios and the time of each step.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build-demo
sample=$repo/samples/astronaut-176.ppm

bash "$repo/scripts/install-deps.sh" --build
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target jls >/dev/null
jls=$build/tools/jls/jls
"$jls" --version

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
timed() {  # timed VAR command...: runs the command and stores its time in ms in VAR
  local var=$1 start
  shift
  start=$(now_ms)
  "$@"
  printf -v "$var" '%d' $(( $(now_ms) - start ))
}
size() { wc -c <"$1" | tr -d ' '; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "sample: $sample"
timed t_enc "$jls" encode "$sample" "$work/lossless.jls"
timed t_near "$jls" encode "$sample" "$work/near3.jls" --near 3
timed t_dec "$jls" decode "$work/lossless.jls" "$work/decoded.ppm"
"$jls" info "$work/lossless.jls"

# The PPM headers may be spelt differently; the rasters must be the same.
raster=$((176 * 176 * 3))
if cmp -s <(tail -c "$raster" "$sample") <(tail -c "$raster" "$work/decoded.ppm"); then
  check="every sample identical"
else
  check="DECODED SAMPLES DIFFER"
fi

raw=$(size "$sample")
lossless=$(size "$work/lossless.jls")
near=$(size "$work/near3.jls")
echo
printf '%-26s %7s bytes\n' "raw image (PPM)" "$raw"
printf '%-26s %7s bytes   ratio %s:1   encode %d ms\n' "JPEG-LS lossless" "$lossless" "$(ratio "$raw" "$lossless")" "$t_enc"
printf '%-26s %7s bytes   ratio %s:1   encode %d ms\n' "JPEG-LS NEAR 3" "$near" "$(ratio "$raw" "$near")" "$t_near"
printf '%-26s %7s         decode %d ms: %s\n' "lossless decode" "" "$t_dec" "$check"
[ "$check" = "every sample identical" ]

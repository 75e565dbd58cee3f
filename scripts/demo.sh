#!/usr/bin/env bash
# Builds the library and the command-line program natively and runs the program.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$repo/scripts/install-deps.sh" --build
cmake -S "$repo" -B "$repo/build-demo" -DCMAKE_BUILD_TYPE=Release -DJLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$repo/build-demo" -j "$(nproc)" --target jls
"$repo/build-demo/tools/jls/jls" --help

#!/bin/bash
# Builds the receive-dispatch fuzz targets with clang (libFuzzer, ASan, UBSan) in a build tree
# of their own and runs each for a bounded time. CTest runs it briefly; a longer run is the
# same script with more time and workers:
#   bash canopen/tests/fuzz/run_fuzz.sh build/fuzz 3600 -jobs=8 -workers=8
# usage: run_fuzz.sh <build-dir> <seconds per target> [more libFuzzer options]
set -euo pipefail
src=$(cd "$(dirname "$0")/../../.." && pwd)
out=$1
secs=$2
shift 2
targets="rx_fuzz_traction_master"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFW_FUZZ=ON -DFW_SANITIZE=OFF "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" "${launcher[@]}" >/dev/null
cmake --build "$out" -j "$(nproc)" --target $targets >/dev/null
python3 "$src/canopen/tests/fuzz/seeds.py" "$out/corpus"
for t in $targets; do
  mkdir -p "$out/corpus/$t"
  "$out/canopen/tests/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=1024 \
    -print_final_stats=1 "$@" "$out/corpus/$t" "$out/corpus/seeds"
done

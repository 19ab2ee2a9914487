#!/bin/bash
# Builds the FAT layer's fuzzer with clang (libFuzzer, ASan, UBSan) and runs it for a bounded
# time. CTest runs it briefly; a longer run is the same script with more time and workers:
#   bash platform/fatfs/tests/fuzz/run_fuzz.sh build/fatfs-fuzz 3600 -jobs=8 -workers=8
# usage: run_fuzz.sh <output-dir> <seconds> [more libFuzzer options]
set -euo pipefail
src=$(cd "$(dirname "$0")/../../../.." && pwd)
out=$1
secs=$2
shift 2
mkdir -p "$out/corpus"
bin="$out/fatfs_fuzz"
if [[ ! -x "$bin" || "$src/platform/fatfs/ff.cpp" -nt "$bin" || "$src/platform/fatfs/tests/fuzz/fuzz_mount.cpp" -nt "$bin" ]]; then
  clang++ -std=c++20 -g -O1 -fno-exceptions -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" "$src/platform/fatfs/ff.cpp" "$src/platform/fatfs/tests/fuzz/fuzz_mount.cpp" -o "$bin"
fi
for seed in 0 1 2; do printf "\\x0$seed" > "$out/corpus/seed$seed"; done
exec "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=2048 -len_control=0 -print_final_stats=1 "$@" "$out/corpus"

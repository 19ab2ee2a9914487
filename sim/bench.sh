#!/usr/bin/env bash
# Benchmark of the network simulation: seven K1921 board skeletons on two lines for 20 s of
# virtual time; prints virtual seconds per wall second. Builds the simulation without
# sanitizers (Release) in build/bench, since AddressSanitizer slows the boards severalfold.
#   sim/bench.sh [BUILD_DIR]        (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
cmake --preset host -B "$build" -DFW_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target simnet k1921_skeleton > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in 1 2 3; do
  "$build/sim/simnet" --quiet -D BIN="$build" -D WORK="$work" sim/scenarios/bench7.scn
  rm -f "$work"/*.flash
done

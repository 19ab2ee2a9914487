#!/usr/bin/env bash
# Benchmark of the network simulation: seven K1921 board skeletons on two lines for 20 s of
# virtual time; prints virtual seconds per wall second. Builds the simulation in the optimised
# host build without sanitizers (preset host-release, build/host-release), since
# AddressSanitizer slows the boards severalfold.
#   [JOBS=N] sim/bench.sh        (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/host-release
cmake --preset host-release > /dev/null
cmake --build --preset host-release -j "${JOBS:-$(nproc)}" --target simnet k1921_skeleton > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in 1 2 3; do
  "$build/sim/simnet" --quiet -D BIN="$build" -D WORK="$work" sim/scenarios/bench7.scn
  rm -f "$work"/*.flash
done

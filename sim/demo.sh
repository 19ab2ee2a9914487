#!/usr/bin/env bash
# Demonstration of the network simulation on the host build (builds nothing): two K1921 board
# skeletons (node IDs 1 and 3) on the two lines of the traction network come up, are read and
# written over the network, keep a saved parameter through a power cycle and ride out a cut
# line. The frames go to a candump log in the build tree.
#   sim/demo.sh [HOST_BUILD_DIR]        (default build/host)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
if [ ! -x "$build/sim/simnet" ] || [ ! -x "$build/k1921/skeleton/k1921_skeleton" ]; then
  echo "sim/demo.sh: no host build in $build (bash scripts/build.sh builds it)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace="$build/sim/demo_trace.log"
echo "== network simulation: sim/scenarios/two_skeletons.scn"
"$build/sim/simnet" -D BIN="$build" -D WORK="$work" --trace "$trace" sim/scenarios/two_skeletons.scn
echo "== $(wc -l < "$trace") frames in $trace (candump log format), the first ones:"
head -n 8 "$trace"

#!/usr/bin/env bash
# Demonstration of the I/O module on its own network (builds nothing): the module with a
# blank SD card and a stand-in for its base board; the module formats the card, follows the
# base board, journals its fault with a snapshot, serves data-logger uploads, and the card is
# judged by fsck.fat and mtools (sim/scenarios/dio_network.scn).
#   sim/dio_demo.sh [HOST_BUILD_DIR]        (default build/host)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
if [ ! -x "$build/sim/simnet" ] || [ ! -x "$build/dio_module/dio_module" ] || [ ! -x "$build/sim/dio_base_board" ]; then
  echo "sim/dio_demo.sh: no host build in $build (bash scripts/build.sh builds it)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace="$build/sim/dio_demo_trace.log"
echo "== I/O module network: sim/scenarios/dio_network.scn"
"$build/sim/simnet" --quiet -D BIN="$build" -D SRC="$PWD" -D WORK="$work" --trace "$trace" sim/scenarios/dio_network.scn
echo "== $(wc -l < "$trace") frames in $trace (candump log format); the journal of the card:"
cat "$work/journal.utf8"

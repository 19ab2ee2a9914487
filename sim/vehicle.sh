#!/usr/bin/env bash
# The vehicle run of the main job, from a host build (builds nothing): the traction network of
# sim/scenarios/vehicle/ commissioned from blank parameter files and run (vehicle.scn), then
# what came of it: the nodes that came up, the run's timeline and a picture of the run beside
# the candump trace.
#   sim/vehicle.sh [HOST_BUILD_DIR]        (default build/release; any host build works)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
for p in sim/simnet traction_master/traction_master traction_drive/traction_drive converter_brake/converter_brake; do
  if [ ! -x "$build/$p" ]; then
    echo "sim/vehicle.sh: no $p in $build (cmake --build $build --target vehicle builds them)" >&2
    exit 1
  fi
done
out="$build/sim/vehicle_run"
rm -rf "$out"
mkdir -p "$out"
trace="$out/trace.log"
echo "== the vehicle: sim/scenarios/vehicle.scn (commissioning by the service tool, then a run)"
"$build/sim/simnet" -D BIN="$build" -D SRC="$PWD" -D WORK="$out" --trace "$trace" sim/scenarios/vehicle.scn \
  > "$out/scenario.log"
grep -v "sdo_\|^  (" "$out/scenario.log" | sed 's/^/  /' | tail -n 20
echo "== what the run shows"
/usr/bin/python3 sim/vehicle_report.py "$trace" --png "$out/run.png"
echo "== $(wc -l < "$trace") frames in $trace (candump log format); the scenario's log: $out/scenario.log"

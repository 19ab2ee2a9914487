#!/usr/bin/env bash
# Benchmark of the network simulation, in the release build (no sanitizers, optimised across
# units; build/release by default): virtual seconds per wall second of
#   - seven and fourteen K1921 board skeletons on two lines (bench7.scn, bench14.scn), 20 s;
#   - the vehicle: the real images of the traction network, commissioned, both drives running
#     with every unit for 20 s (vehicle/bench.scn), with each board's processor time and share
#     and each line's load (frames per second, per cent of the bit rate).
# Each runs three times; the best counts. Fails past the gate: the vehicle at 20x real time or
# faster, fourteen boards at no less than half the speed of seven.
#   [JOBS=N] sim/bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --preset release -B "$build" > /dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vehicle k1921_skeleton > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
simnet="$build/sim/simnet"
speed() { sed -n 's/.*(\([0-9.]*\)x real time).*/\1/p' "$1"; }
best() { sort -g | tail -n 1; }

mkdir -p "$work/commissioned"
"$simnet" --quiet -D BIN="$build" -D SRC="$PWD" -D WORK="$work/commissioned" sim/scenarios/vehicle/commission.scn \
  2> "$work/commission.log" || { cat "$work/commission.log" >&2; exit 1; }

declare -A results
for run in 1 2 3; do
  for s in bench7 bench14; do
    rm -f "$work"/*.flash
    "$simnet" --quiet -D BIN="$build" -D WORK="$work" "sim/scenarios/$s.scn" 2> "$work/$s.log" \
      || { cat "$work/$s.log" >&2; exit 1; }
    results[$s]+="$(speed "$work/$s.log") "
  done
  mkdir -p "$work/vehicle"
  cp "$work"/commissioned/*.flash "$work/vehicle/"
  "$simnet" --quiet --stats -D BIN="$build" -D SRC="$PWD" -D WORK="$work/vehicle" sim/scenarios/vehicle/bench.scn \
    2> "$work/vehicle.log" || { cat "$work/vehicle.log" >&2; exit 1; }
  results[vehicle]+="$(speed "$work/vehicle.log") "
done

printf '%-10s %-28s %s\n' scenario "runs (x real time)" best
for s in bench7 bench14 vehicle; do
  b=$(echo ${results[$s]} | tr ' ' '\n' | best)
  printf '%-10s %-28s %s\n' "$s" "${results[$s]}" "$b"
  eval "best_$s=$b"
done
echo "the last vehicle run:"
grep -E "simnet: (process|master|td|cb|bus|line)" "$work/vehicle.log" | sed 's/^simnet: /  /'
ok=$(awk -v v="$best_vehicle" -v a="$best_bench7" -v b="$best_bench14" 'BEGIN { print (v >= 20 && b >= a / 2) ? 1 : 0 }')
if [ "$ok" != 1 ]; then
  echo "bench: past the gate (the vehicle at 20x or faster, 14 boards at half the speed of 7 or more)" >&2
  exit 1
fi
echo "bench: within the gate"

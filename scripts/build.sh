#!/usr/bin/env bash
# The main job: build every firmware image for the chips and for the host, then run the
# vehicle, the traction network of the real images on the simulated bus (sim/vehicle.sh):
# which nodes came up, the run's timeline, the candump trace and a picture of the run; and
# the I/O module on its own network (sim/dio_demo.sh).
#   [JOBS=N] bash scripts/build.sh       (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
find build/arm -name '*.size.txt' -exec cat {} +
# The vehicle runs the images at full speed, in a host build without the sanitizers.
cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target vehicle
bash sim/vehicle.sh build/release
# The I/O module on the network of its own frequency converter.
bash sim/dio_demo.sh build/host

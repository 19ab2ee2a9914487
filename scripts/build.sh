#!/usr/bin/env bash
# The main job: build every firmware image for the chips and for the host, then run the
# demonstration of the network simulation on the host build.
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
bash sim/demo.sh build/host
bash sim/dio_demo.sh build/host

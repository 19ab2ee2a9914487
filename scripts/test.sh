#!/usr/bin/env bash
# Every test: the host build under the sanitizers, the target build, and the tests that run on
# the emulated Cortex-M4; then the optimised builds of both (host-release, arm-release), which
# must build as well but whose tests would only repeat the same ones.
#   [JOBS=N] bash scripts/test.sh        (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
ctest --preset arm -j "$jobs"
for preset in host-release arm-release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

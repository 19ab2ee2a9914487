#!/usr/bin/env bash
# Every test: the host build under the sanitizers, the vehicle checks in a host build without
# them, the target build, and the tests that run on the emulated Cortex-M4; the host release
# build (release) and the optimised target build (arm-release) are built whole as well, since
# every build must pass, but their tests would only repeat the same ones.
#   [JOBS=N] bash scripts/test.sh        (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
# The vehicle (the real images on the simulated network) runs too slowly under the sanitizers:
# its checks run in a build without them.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --test-dir build/release -L vehicle -j "$jobs" --output-on-failure --timeout 300
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
ctest --preset arm -j "$jobs"
cmake --preset arm-release >/dev/null
cmake --build --preset arm-release -j "$jobs"

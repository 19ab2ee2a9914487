#!/usr/bin/env bash
# Every test: the host build under the sanitizers, the target build, and the tests that run on
# the emulated Cortex-M4.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
ctest --preset arm -j "$jobs"

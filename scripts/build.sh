#!/usr/bin/env bash
# The main job: build every firmware image for the chips and for the host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
for f in build/arm/*/*.size.txt; do [ -e "$f" ] && cat "$f"; done
if [ -x sim/demo.sh ]; then bash sim/demo.sh; fi

#!/usr/bin/env bash
# The main job: build the library, calibrate the shipped analog sweep with the
# qarnevol command, print every setting with its verdict against a 0.5 % limit
# and draw docs/analog_example.png.
# Installs only what that needs (.ci/install-deps.sh main): no test tools.
# QARNEVOL_BUILD_DIR picks another build tree than build/main.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install-deps.sh main

# The library alone: the tests' and examples' build requirements stay out.
build=${QARNEVOL_BUILD_DIR:-build/main}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQARNEVOL_BUILD_TESTS=OFF \
        -DQARNEVOL_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target QARNEVOL_OneStepCalibration QARNEVOL_Check -j"$(nproc)" >/dev/null

mkdir -p docs
QARNEVOL_LIBRARY="$PWD/$build/libQARNEVOL_OneStepCalibration.so" PYTHONPATH="$PWD/python" \
  /usr/bin/python3 -m qarnevol calibrate examples/data/analog_sweep.csv \
    --output analog --supply 5 --max-error 0.5 --plot docs/analog_example.png

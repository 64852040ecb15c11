#!/usr/bin/env bash
# The main job: build the library, calibrate the shipped analog sweep with the
# qarnevol command, print every setting and draw docs/analog_example.png.
# QARNEVOL_BUILD_DIR picks another build tree than the native preset's build/native.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install-deps.sh native
bash .ci/install-deps.sh python

build=${QARNEVOL_BUILD_DIR:-build/native}
[ -f "$build/CMakeCache.txt" ] || cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target QARNEVOL_OneStepCalibration -j"$(nproc)" >/dev/null

mkdir -p docs
QARNEVOL_LIBRARY="$PWD/$build/libQARNEVOL_OneStepCalibration.so" PYTHONPATH="$PWD/python" \
  /usr/bin/python3 -m qarnevol calibrate examples/data/analog_sweep.csv \
    --output analog --supply 5 --plot docs/analog_example.png

#!/usr/bin/env bash
# The main job: build the library and calibrate the shipped analog measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native -j"$(nproc)" >/dev/null
./build/native/examples/calibrate_file examples/data/analog_ramp.txt 5.0

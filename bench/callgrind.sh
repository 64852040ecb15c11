#!/usr/bin/env bash
# Instructions executed by one fixed 5000-sample analog calibration
# (bench/callgrind_driver.cpp) in the Release build, counted by callgrind inside
# the exported call only: one figure that machine load does not move.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-4}
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" --target qarnevol_callgrind_driver >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect='QARNEVOL_OneStepCalibration_Analog' \
    ./build/bench/bench/qarnevol_callgrind_driver >/dev/null 2>&1
count=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
echo "QARNEVOL_OneStepCalibration_Analog, 5000 samples: $count instructions"

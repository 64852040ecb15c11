#!/usr/bin/env bash
# Instructions executed inside one export, counted by callgrind in the Release
# build (bench/callgrind_driver.cpp): figures that machine load does not move.
# A fixed 5000-sample analog calibration; then a 5000-sample check of a judged
# sensor beside the library's simulation of its evaluated points, and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-4}
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" --target qarnevol_callgrind_driver >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# count EXPORT [DRIVER ARGUMENT]: the instructions inside EXPORT
count() {
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$1" \
        ./build/bench/bench/qarnevol_callgrind_driver ${2:+"$2"} >/dev/null 2>&1
    awk '/^(summary|totals):/ {print $2; exit}' "$out"
}
echo "QARNEVOL_OneStepCalibration_Analog, 5000 samples: $(count QARNEVOL_OneStepCalibration_Analog) instructions"
check=$(count QARNEVOL_Check check)
points=$(count QARNEVOL_Pos0_Pos1 points)
echo "QARNEVOL_Check, 5000 samples: $check instructions"
echo "QARNEVOL_Pos0_Pos1 on its 39993 points: $points instructions"
awk -v a="$check" -v b="$points" 'BEGIN { printf "ratio %.2f\n", a / b }'

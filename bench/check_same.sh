#!/usr/bin/env bash
# Every output of the check library against another build's, bit for bit, over
# 3 x 4000 random sweeps (bench/check_digest.cpp): for a change that must not move
# a figure, a warning or a verdict. DIR and BASELINE_DIR each hold
# libQARNEVOL_Check.so and libQARNEVOL_OneStepCalibration.so (a build directory);
# DIR is build/native unless given.
#   bench/check_same.sh BASELINE_DIR [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
base=$1
mine=${2:-build/native}
jobs=${JOBS:-4}
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" --target qarnevol_check_digest >/dev/null
status=0
for seed in 1 2 3; do
  a=$(./build/bench/bench/qarnevol_check_digest "$mine" 4000 "$seed")
  b=$(./build/bench/bench/qarnevol_check_digest "$base" 4000 "$seed")
  echo "$a"
  [ "${a%% *}" = "${b%% *}" ] || { echo "baseline: $b"; status=1; }
done
if [ "$status" -eq 0 ]; then echo "same bits as $base"; else echo "DIFFERENT from $base"; fi
exit "$status"

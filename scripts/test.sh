#!/usr/bin/env bash
# Every test: installs what is missing, builds each configuration and runs its suite.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash .ci/install-deps.sh all

echo "== native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"

bash .ci/test-python.sh

echo "== sanitizers"
bash .ci/test-sanitizers.sh

echo "== fuzzing"
bash .ci/test-fuzz.sh 60

echo "== benchmarks (smoke run: three short repetitions)"
REPS=3 MIN_TIME=0.01 bash bench/run.sh

echo "== 32-bit Windows DLL under wine"
bash .ci/test-win32.sh

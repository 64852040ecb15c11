#!/usr/bin/env bash
# Every test: installs what is missing, builds each configuration and runs its suite.
# Stops at the first failing step; on success ends with one line of totals.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

bash .ci/install-deps.sh all

step() { echo; echo "== $1"; shift; "$@" 2>&1 | tee -a "$log"; }

step "native build and tests" bash -c "cmake --preset native >/dev/null &&
  cmake --build --preset native -j$jobs && ctest --preset native -j$jobs"
step "python package and command" bash .ci/test-python.sh
step "sanitizers" bash .ci/test-sanitizers.sh
step "fuzzing" bash .ci/test-fuzz.sh 60
step "32-bit Windows DLL under wine" bash .ci/test-win32.sh
step "release archives" bash .ci/test-package.sh
step "benchmarks (smoke run: three short repetitions)" env REPS=3 MIN_TIME=0.01 bash bench/run.sh

# Totals over the suites: ctest's "out of N" lines and pytest's "N passed".
passed=$(grep -hoE '^[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$log" |
           awk '{s += $NF} END {print s + 0}')
py=$(grep -hoE '^[0-9]+ passed' "$log" | awk '{s += $1} END {print s + 0}')
echo
echo "$((passed + py)) passed, 0 failed"

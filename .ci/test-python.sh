#!/usr/bin/env bash
# The Python package's tests, run against a native build of the library.
# QARNEVOL_BUILD_DIR picks another build tree than the native preset's build/native.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install-deps.sh native
bash .ci/install-deps.sh python

build=${QARNEVOL_BUILD_DIR:-build/native}
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
[ -f "$build/CMakeCache.txt" ] || cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target QARNEVOL_OneStepCalibration QARNEVOL_Check -j"$jobs" >/dev/null

echo "== python tests"
export QARNEVOL_LIBRARY="$PWD/$build/libQARNEVOL_OneStepCalibration.so"
export PYTHONPATH="$PWD/python${PYTHONPATH:+:$PYTHONPATH}"
status=0
/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests || status=$?
if [ "$status" -eq 5 ]; then
  echo "test-python.sh: pytest collected no tests" >&2
  exit 1
fi
exit "$status"

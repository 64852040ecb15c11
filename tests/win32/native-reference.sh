#!/usr/bin/env bash
# Builds the libraries and the replay programs natively and writes the
# reference cases that the DLLs are compared with: the calibration library's,
# and the check library's (random cases, the shipped sweeps in DATA_DIR, and
# the truth set's sensors as the qarnevol command judged them, made into
# TRUTH_DIR by tests/truth_cases.py with these libraries). The native results
# on the truth set must be the command's, or no DLL is held to them.
# Usage: native-reference.sh BUILD_DIR CASES_PER_EXPORT OUT_FILE CHECK_CASES CHECK_OUT_FILE DATA_DIR TRUTH_DIR
set -euo pipefail
[ "$#" -eq 7 ] || { echo "usage: native-reference.sh BUILD_DIR CASES_PER_EXPORT OUT_FILE CHECK_CASES CHECK_OUT_FILE DATA_DIR TRUTH_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 count=$2 out=$3 check_count=$4 check_out=$5 data=$6 truth=$7

# A cross-compiling environment must not leak into the native build.
unset CC CXX CFLAGS CXXFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE
cmake -S "$root/tests/win32/native" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${QARNEVOL_JOBS:-4}" >/dev/null
QARNEVOL_LIBRARY=$build/qarnevol/libQARNEVOL_OneStepCalibration.so \
  /usr/bin/python3 "$root/tests/truth_cases.py" make "$truth"
"$build/qarnevol_replay" generate "$count" >"$out.tmp"
"$build/qarnevol_replay_check" generate "$check_count" "$data" "$truth" >"$check_out.tmp"
# The native libraries must agree with themselves before the DLLs are asked to.
"$build/qarnevol_replay" check "$out.tmp" | tail -n 1
"$build/qarnevol_replay_check" check "$check_out.tmp" "$data" "$truth" | tail -n 1
mv "$out.tmp" "$out"
mv "$check_out.tmp" "$check_out"
# A failure here fails the fixture, and with it every replay that needs it.
QARNEVOL_LIBRARY=$build/qarnevol/libQARNEVOL_OneStepCalibration.so \
  /usr/bin/python3 "$root/tests/truth_cases.py" compare "$truth" "$check_out"
echo "native reference: $(wc -l <"$out") cases in $out, $(wc -l <"$check_out") in $check_out"

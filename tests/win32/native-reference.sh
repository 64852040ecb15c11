#!/usr/bin/env bash
# Builds the libraries and the replay programs natively and writes the
# reference cases that the DLLs are compared with: the calibration library's,
# and the check library's (random cases and the shipped sweeps in DATA_DIR).
# Usage: native-reference.sh BUILD_DIR CASES_PER_EXPORT OUT_FILE CHECK_CASES CHECK_OUT_FILE DATA_DIR
set -euo pipefail
[ "$#" -eq 6 ] || { echo "usage: native-reference.sh BUILD_DIR CASES_PER_EXPORT OUT_FILE CHECK_CASES CHECK_OUT_FILE DATA_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 count=$2 out=$3 check_count=$4 check_out=$5 data=$6

# A cross-compiling environment must not leak into the native build.
unset CC CXX CFLAGS CXXFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE
cmake -S "$root/tests/win32/native" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${QARNEVOL_JOBS:-4}" >/dev/null
"$build/qarnevol_replay" generate "$count" >"$out.tmp"
"$build/qarnevol_replay_check" generate "$check_count" "$data" >"$check_out.tmp"
# The native libraries must agree with themselves before the DLLs are asked to.
"$build/qarnevol_replay" check "$out.tmp" | tail -n 1
"$build/qarnevol_replay_check" check "$check_out.tmp" "$data" | tail -n 1
mv "$out.tmp" "$out"
mv "$check_out.tmp" "$check_out"
echo "native reference: $(wc -l <"$out") cases in $out, $(wc -l <"$check_out") in $check_out"

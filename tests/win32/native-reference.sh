#!/usr/bin/env bash
# Builds the library and the replay program natively and writes the reference
# cases that the DLL is compared with.
# Usage: native-reference.sh BUILD_DIR CASES_PER_EXPORT OUT_FILE
set -euo pipefail
[ "$#" -eq 3 ] || { echo "usage: native-reference.sh BUILD_DIR CASES_PER_EXPORT OUT_FILE" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 count=$2 out=$3

# A cross-compiling environment must not leak into the native build.
unset CC CXX CFLAGS CXXFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE
cmake -S "$root/tests/win32/native" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${QARNEVOL_JOBS:-4}" >/dev/null
"$build/qarnevol_replay" generate "$count" >"$out.tmp"
# The native library must agree with itself before the DLL is asked to.
"$build/qarnevol_replay" check "$out.tmp" | tail -n 1
mv "$out.tmp" "$out"
echo "native reference: $(wc -l <"$out") cases in $out"

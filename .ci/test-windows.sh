#!/usr/bin/env bash
# The Windows DLLs: cross-build the calibration and check DLLs with mingw-w64,
# check their export tables, run the unit suite and the Windows hosts under
# wine, and compare each DLL with the native library bit for bit on randomized
# cases of every export (and, for the check DLL, the shipped sweeps and the
# truth set's sensors, whose native results must be the qarnevol command's).
#
# Usage: bash .ci/test-windows.sh win32|win64
#   win32: the 32-bit DLL. Its programs need a kernel that runs 32-bit x86
#          programs, or qemu-i386 in a user namespace (.ci/wine/run-i386.sh);
#          where neither can start, only the build and the export check run
#          and one SKIPPED: line says why (.ci/wine/win32-runs.sh).
#   win64: the 64-bit DLL, under wine64, which runs natively on x86-64.
# Exits nonzero when any step fails; ends with a summary either way.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
preset=${1:-}
case "$preset" in
  win32) triplet=i686-w64-mingw32 bits=32 ;;
  win64) triplet=x86_64-w64-mingw32 bits=64 ;;
  *) echo "usage: bash .ci/test-windows.sh win32|win64" >&2; exit 2 ;;
esac
build=$root/build/$preset
jobs=${QARNEVOL_JOBS:-4}
[ "$jobs" -le 4 ] || jobs=4
bash .ci/install-deps.sh "$preset" || exit 1

status=0
step() { echo; echo "== $*"; }

runs=yes tests=()
if [ "$preset" = win32 ]; then
  . .ci/wine/win32-runs.sh
  win32_runs "$build/wineprefix.i386"
  case $? in
    0) ;;
    1) runs=no tests=(-R "^win32_(check_)?exports\$") ;;
    *) exit 1 ;;
  esac
fi

step "configure (preset $preset)"
cmake --preset "$preset" || exit 1
step "build"
cmake --build --preset "$preset" -j "$jobs" || exit 1

if [ "$runs" = yes ]; then
  step "tests under wine"
else
  step "the export check only: 32-bit programs do not run here"
fi
ctest --preset "$preset" -j "$jobs" "${tests[@]}" || status=1
[ "$runs" = no ] || .ci/wine/wine-run.sh $([ "$bits" = 64 ] && echo --win64) \
  --prefix "$build/wineprefix" --stop || true

# ---- summary, from the files and from the tests' own output
log=$build/Testing/Temporary/LastTest.log
objdump=${QARNEVOL_OBJDUMP:-$triplet-objdump}

step "summary"
for lib in OneStepCalibration:host_linked Check:host_check_linked; do
  name=QARNEVOL_${lib%%:*}_$bits linked=$build/bin/${lib#*:}.exe
  dll=$build/bin/$name.dll implib=$build/bin/$name.lib
  if [ -f "$dll" ]; then
    echo "DLL:            $dll ($(stat -c %s "$dll") bytes)"
    echo "import library: $implib ($(stat -c %s "$implib") bytes)"
    bash tests/win32/check-exports.sh "$objdump" "win32/$name.def" "$dll" "$implib" \
      "$linked" | sed 's/^/  /' || status=1
  else
    echo "no $name.dll was built"
    status=1
  fi
done
if [ -f "$log" ] && [ "$runs" = yes ]; then
  for t in replay replay_check; do
    echo "native against DLL (${preset}_$t):"
    sed -n "/^[0-9]*\/[0-9]* Test: ${preset}_$t\$/,/^<end of output>/p" "$log" |
      grep -E '^QARNEVOL_|^compared ' | sed 's/^/  /'
  done
  echo "native against the command (${preset}_native_reference):"
  sed -n "/^[0-9]*\/[0-9]* Test: ${preset}_native_reference\$/,/^<end of output>/p" "$log" |
    grep -E '^(truth cases|ok|FAILED|truth): ' | sed 's/^/  /'
  for t in qarnevol_tests qarnevol_tests_threaded; do
    echo "unit suite under wine ($t):"
    sed -n "/^[0-9]*\/[0-9]* Test: $t\$/,/^<end of output>/p" "$log" |
      grep -E '^\[  (PASSED|FAILED) ' | sed 's/^/  /'
  done
fi
for f in Failed Disabled; do
  list=$build/Testing/Temporary/LastTests$f.log
  # ctest leaves the failed list of an earlier run in place when all pass.
  [ "$f" = Failed ] && [ "$status" -eq 0 ] && continue
  if [ -s "$list" ]; then
    echo "${f,,}: $(cut -d: -f2 "$list" | tr '\n' ' ')"
  fi
done
if [ "$preset" = win32 ] && [ -s "$build/Testing/Temporary/LastTestsDisabled.log" ]; then
  echo "  (threaded unit tests: wine under qemu-i386 runs no program with a second thread)"
fi
if [ "$status" -eq 0 ]; then
  echo "$preset: all passed"
else
  echo "$preset: FAILED (see the output above)"
fi
exit "$status"

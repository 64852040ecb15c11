#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-build it with mingw-w64, check its export table,
# run the unit suite and the Windows hosts under wine, and compare the DLL with
# the native library bit for bit on randomized cases of every export.
#
# Usage: bash .ci/test-win32.sh        (after: bash .ci/install-deps.sh win32)
# Exits nonzero when any step fails; ends with a summary either way.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/win32
jobs=${QARNEVOL_JOBS:-4}
[ "$jobs" -le 4 ] || jobs=4

status=0
step() { echo; echo "== $*"; }

# A kernel without its 32-bit emulation cannot start wine's 32-bit loader;
# win32/run-i386.sh then runs it under qemu-i386, which this machine may lack.
mode=$(win32/run-i386.sh --mode)
if [ "$mode" = none ]; then
  step "installing qemu-user-static: this kernel runs no 32-bit x86 program"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends qemu-user-static >/dev/null
  mode=$(win32/run-i386.sh --mode)
fi

step "configure (preset win32)"
cmake --preset win32 || exit 1
step "build"
cmake --build --preset win32 -j "$jobs" || exit 1

step "tests under wine (32-bit x86 programs run: $mode)"
ctest --preset win32 -j "$jobs" || status=1
win32/wine-run.sh --prefix "$build/wineprefix" --stop || true

# ---- summary, from the files and from the tests' own output
log=$build/Testing/Temporary/LastTest.log
dll=$build/bin/QARNEVOL_OneStepCalibration_32.dll
implib=$build/bin/QARNEVOL_OneStepCalibration_32.lib
objdump=${QARNEVOL_OBJDUMP:-i686-w64-mingw32-objdump}

step "summary"
if [ -f "$dll" ]; then
  echo "DLL:            $dll ($(stat -c %s "$dll") bytes)"
  echo "import library: $implib ($(stat -c %s "$implib") bytes)"
  bash win32/check-exports.sh "$objdump" "$dll" "$implib" "$build/bin/host_linked.exe" |
    sed 's/^/  /' || status=1
else
  echo "no DLL was built"
  status=1
fi
if [ -f "$log" ]; then
  echo "native against DLL (win32_replay):"
  sed -n '/^[0-9]*\/[0-9]* Test: win32_replay$/,/^<end of output>/p' "$log" |
    grep -E '^QARNEVOL_|^compared ' | sed 's/^/  /'
  echo "unit suite under wine (qarnevol_tests):"
  sed -n '/^[0-9]*\/[0-9]* Test: qarnevol_tests$/,/^<end of output>/p' "$log" |
    grep -E '^\[  (PASSED|FAILED) ' | sed 's/^/  /'
fi
for f in Failed Disabled; do
  list=$build/Testing/Temporary/LastTests$f.log
  # ctest leaves the failed list of an earlier run in place when all pass.
  [ "$f" = Failed ] && [ "$status" -eq 0 ] && continue
  if [ -s "$list" ]; then
    echo "${f,,}: $(cut -d: -f2 "$list" | tr '\n' ' ')"
  fi
done
if [ -s "$build/Testing/Temporary/LastTestsDisabled.log" ] && [ "$mode" != native ]; then
  echo "  (threaded unit tests: wine under qemu-i386 runs no program with a second thread)"
fi
if [ "$status" -eq 0 ]; then
  echo "win32: all passed"
else
  echo "win32: FAILED (see the output above)"
fi
exit "$status"

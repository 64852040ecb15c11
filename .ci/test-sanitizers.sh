#!/usr/bin/env bash
# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer (preset
# asan), then under ThreadSanitizer (preset tsan), which has the concurrency test
# to look at.
#
# Any sanitizer report fails the run. The presets compile with
# -fno-sanitize-recover=all, so UBSan aborts the test process at its first
# finding instead of printing and carrying on; the options below make ASan and
# TSan do the same, and the abort fails that test in ctest.
#
# This script excludes no test: everything the sanitizer builds register runs
# under both. Two things are left out of those builds by their own files, since
# sanitizers pad every stack frame and instrument every target: the stack test's
# peak-use measurement (its 16 KiB-thread calibration still runs), and the
# install and package consumer tests.
#
# Build directories are the presets' own; QARNEVOL_ASAN_BUILD_DIR and
# QARNEVOL_TSAN_BUILD_DIR override them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QARNEVOL_JOBS:-$(nproc)}

bash .ci/install-deps.sh native

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run() {
  local preset=$1 dir=$2
  echo "== $preset: configure, build, test ($dir)"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error
}

run asan "${QARNEVOL_ASAN_BUILD_DIR:-build/asan}"
run tsan "${QARNEVOL_TSAN_BUILD_DIR:-build/tsan}"
echo "== sanitizers: no findings"

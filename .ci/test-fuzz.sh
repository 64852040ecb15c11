#!/usr/bin/env bash
# Fuzzes every export for a bounded time. Builds the fuzz preset's targets, runs
# each on a scratch copy of its committed seed corpus (so that a run never grows
# fuzz/corpus), and fails if any target crashes, trips a sanitizer or a contract
# check, leaks or times out. Prints executions and coverage per target; a failing
# target's input is kept in <build dir>/fuzz-artifacts/<target>/.
#
# Usage: .ci/test-fuzz.sh [total seconds]   (default 60, shared by the targets)
# QARNEVOL_FUZZ_BUILD_DIR overrides the preset's build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
build=${QARNEVOL_FUZZ_BUILD_DIR:-build/fuzz}
jobs=${QARNEVOL_JOBS:-$(nproc)}

bash .ci/install-deps.sh native  # clang and libclang-rt-14-dev (libFuzzer)

cmake --preset fuzz -B "$build" >/dev/null
# Only the fuzz targets: they compile the library sources themselves, with
# coverage and the sanitizers.
cmake --build "$build" -j"$jobs" --target qarnevol_fuzz

targets=("$build"/fuzz/fuzz_*)
[ -x "${targets[0]}" ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }
per=$(( total / ${#targets[@]} ))
[ "$per" -ge 1 ] || per=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
printf '%-14s %6s %10s %6s %6s  %s\n' target secs execs cov ft result
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  t=${name#fuzz_}
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  if [ -d "fuzz/corpus/$t" ]; then cp "fuzz/corpus/$t/." "$work/$t/corpus/" -r; fi
  log="$work/$t/log"
  result=ok
  "$bin" "$work/$t/corpus" -max_total_time="$per" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" >"$log" 2>&1 || result=FAILED
  # A target that dies early prints no statistics: the fields then read "?".
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2 || true)
  printf '%-14s %6s %10s %6s %6s  %s\n' "$t" "$per" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
  if [ "$result" != ok ]; then
    status=1
    tail -n 40 "$log"
    mkdir -p "$build/fuzz-artifacts/$t"
    cp -r "$work/$t/artifacts/." "$build/fuzz-artifacts/$t/"
  fi
done
exit "$status"

#!/usr/bin/env bash
# Every test: installs what is missing, builds each configuration and runs its
# suite. Runs on any Debian machine: where 32-bit x86 programs cannot run (a
# container without a 32-bit kernel or user namespaces), the 32-bit DLL's tests
# under wine are skipped with one SKIPPED: line, unless QARNEVOL_REQUIRE_WIN32=1
# (.ci/run) requires them. Runs every step even after a failure; ends with one
# line of totals, "N passed, N failed", and exits nonzero when any step failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

bash .ci/install-deps.sh test || exit 1

passed=0 failed=0 failed_steps=()
# Counts the tests a step's output reports: ctest's "N% tests passed, F tests
# failed out of T", pytest's "P passed, F failed", and "name: P passed, F failed"
# of the scripts here. A step that fails without a failed test counts as one.
count() {
  local out=$1 rc=$2 p f
  read -r p f < <({
    grep -hoE '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$out" |
      awk '{print $NF - $4, $4}'
    grep -hE '^(=+ )?[0-9]+ (passed|failed)|^[a-z0-9-]+: [0-9]+ passed, [0-9]+ failed$' "$out" |
      awk '{p = f = 0; for (i = 2; i <= NF; i++) { w = $i; sub(/,$/, "", w)
             if (w == "passed") p += $(i - 1); if (w == "failed") f += $(i - 1) }
           print p, f}'
  } | awk '{p += $1; f += $2} END {print p + 0, f + 0}')
  [ "$rc" -eq 0 ] || [ "$f" -gt 0 ] || f=1
  passed=$((passed + p)) failed=$((failed + f))
}
n=0
step() {
  local title=$1 rc; shift
  n=$((n + 1))
  echo; echo "== $title"
  "$@" 2>&1 | tee "$logs/$n.log"
  rc=${PIPESTATUS[0]}
  count "$logs/$n.log" "$rc"
  [ "$rc" -eq 0 ] || failed_steps+=("$title")
}

# Whether 32-bit programs run is tried once, up front; the scripts below are
# handed the answer, and this prints the one SKIPPED: line where they do not.
. .ci/wine/win32-runs.sh
win32_runs build/i386-probe

step "native build and tests" bash -c "cmake --preset native >/dev/null &&
  cmake --build --preset native -j$jobs && ctest --preset native -j$jobs"
step "python package and command" bash .ci/test-python.sh
step "sanitizers" bash .ci/test-sanitizers.sh
step "fuzzing" bash .ci/test-fuzz.sh 60
step "32-bit Windows DLL" bash .ci/test-windows.sh win32
step "64-bit Windows DLL under wine64" bash .ci/test-windows.sh win64
step "C# host under mono" bash .ci/test-csharp.sh
step "release archives" bash .ci/test-package.sh
step "benchmarks (smoke run: three short repetitions)" env REPS=3 MIN_TIME=0.01 bash bench/run.sh

echo
[ "${#failed_steps[@]}" -eq 0 ] || printf 'failed step: %s\n' "${failed_steps[@]}"
echo "$passed passed, $failed failed"
[ "${#failed_steps[@]}" -eq 0 ]

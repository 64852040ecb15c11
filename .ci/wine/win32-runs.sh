# Sourced by the test scripts. win32_runs STATE_DIR: whether 32-bit Windows
# programs can run here, found by trying once (run-i386.sh --probe) and handed
# to nested scripts in QARNEVOL_WIN32_RUNS ("yes", or "no: " and the reason).
# Returns 0 when they run, 1 when the 32-bit tests are to be skipped, 2 when
# they cannot run but QARNEVOL_REQUIRE_WIN32=1 (set by .ci/run) requires them.
# The caller that tries prints the one SKIPPED: (or FAILED:) line of the run.
win32_runs() {
  if [ -z "${QARNEVOL_WIN32_RUNS:-}" ]; then
    local mode why
    why=$(mktemp)
    mode=$("$(dirname "${BASH_SOURCE[0]}")/run-i386.sh" --probe "$1" 2>"$why")
    if [ "$mode" = none ]; then
      QARNEVOL_WIN32_RUNS="no: $(tr '\n' ' ' <"$why" | sed 's/ *$//')"
    else
      QARNEVOL_WIN32_RUNS=yes
    fi
    rm -f "$why"
    export QARNEVOL_WIN32_RUNS
    if [ "$QARNEVOL_WIN32_RUNS" != yes ]; then
      local what="the 32-bit Windows DLL's tests under wine (unit suite, hosts, replay, archive host)"
      local enable="they run on a kernel that runs 32-bit x86 programs, or that lets this user create user and mount namespaces for qemu-i386 (sysctl user.max_user_namespaces above 0, unshare not refused)"
      if [ "${QARNEVOL_REQUIRE_WIN32:-0}" = 1 ]; then
        echo "FAILED: $what cannot run, and QARNEVOL_REQUIRE_WIN32=1 requires them: ${QARNEVOL_WIN32_RUNS#no: }; $enable"
      else
        echo "SKIPPED: $what: ${QARNEVOL_WIN32_RUNS#no: }; $enable; the DLL is still built and its export table checked; QARNEVOL_REQUIRE_WIN32=1 makes this a failure"
      fi
    fi
  fi
  [ "$QARNEVOL_WIN32_RUNS" = yes ] && return 0
  [ "${QARNEVOL_REQUIRE_WIN32:-0}" = 1 ] && return 2
  return 1
}

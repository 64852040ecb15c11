#!/usr/bin/env bash
# Runs a Windows program under wine, in a wine prefix of its own.
#
# Usage: wine-run.sh [--win64] --prefix DIR PROGRAM.exe [ARGS...]
#        wine-run.sh [--win64] --prefix DIR --init   (only create the prefix)
#        wine-run.sh [--win64] --prefix DIR --stop   (end the prefix's wine server)
#
# Without --win64 the prefix is a 32-bit one and the program a 32-bit (x86)
# one; where the kernel cannot run wine's 32-bit loader itself, run-i386.sh
# supplies a layer for it. With --win64 the prefix is a 64-bit one and wine's
# 64-bit loader runs the (x64) program directly, with no layer.
#
# The prefix is created on first use, quietly and once, even when several runs
# start at the same time. The program's exit code is returned. The prefix's
# wine server outlives a run by five minutes, so that the runs of one test
# session share wine's own services instead of starting them each time; their
# output goes to DIR.services.log, not into a test's output.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: wine-run.sh [--win64] --prefix DIR (--init | --stop | PROGRAM [ARGS...])" >&2; exit 2; }

prefix=""
init_only=0
stop=0
win64=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    --win64) win64=1; shift ;;
    --prefix) [ "$#" -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --init) init_only=1; shift ;;
    --stop) stop=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ -n "$prefix" ] || usage
[ "$init_only" -eq 1 ] || [ "$stop" -eq 1 ] || [ "$#" -gt 0 ] || usage
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

if [ "$win64" -eq 1 ]; then
  # Debian keeps the 64-bit loader off the PATH; its "wine" picks the 32-bit one.
  wine=${QARNEVOL_WINE64:-/usr/lib/wine/wine64}
  export WINEARCH=win64 WINELOADER=$wine
  if ! "$wine" --version >/dev/null 2>&1; then
    echo "wine-run.sh: cannot run wine's 64-bit loader $wine (Debian package wine64)" >&2
    exit 1
  fi
else
  if [ "${QARNEVOL_I386_LAYER:-}" != inside ]; then
    if [ "$stop" -eq 1 ]; then set -- --stop; elif [ "$init_only" -eq 1 ]; then set -- --init; fi
    exec "$here/run-i386.sh" "$prefix.i386" "$0" --prefix "$prefix" "$@"
  fi
  wine=wine
  export WINEARCH=win32
fi
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No display, no desktop integration, no offer to install .NET or a browser.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

if [ "$stop" -eq 1 ]; then
  [ -d "$prefix" ] && wineserver --kill >/dev/null 2>&1 || true
  exit 0
fi

ready=$prefix/.qarnevol-ready
if [ ! -f "$ready" ]; then
  (
    flock 9
    if [ ! -f "$ready" ]; then
      log=$prefix.init.log
      # Under qemu-i386 wine's start-up services now and then crash or spin
      # (they are multi-threaded), so a set-up that does not finish in time is
      # killed and tried again on a fresh prefix.
      attempts=${QARNEVOL_WINEBOOT_ATTEMPTS:-4}
      for attempt in $(seq 1 "$attempts"); do
        rm -rf "$prefix"
        echo "wine-run.sh: creating the wine prefix $prefix (attempt $attempt of $attempts, log: $log)" >&2
        if timeout "${QARNEVOL_WINEBOOT_SECONDS:-150}" bash -c '"$1" wineboot --init && wineserver --wait' wineboot "$wine" \
             >"$log" 2>&1 9>&-; then
          touch "$ready"
          break
        fi
        wineserver --kill >/dev/null 2>&1 || true
        sleep 2
      done
      if [ ! -f "$ready" ]; then
        echo "wine-run.sh: creating the wine prefix failed $attempts times; the end of $log:" >&2
        tail -n 20 "$log" >&2
        exit 1
      fi
    fi
  ) 9>"$prefix.lock"
fi

# The first program on a new server starts wine's services; let a quiet one be
# first. Exit code 2 from wineserver: the prefix's server is already running.
(
  flock 9
  # Not one of them may keep the lock's descriptor, or the lock lives as long.
  if wineserver --persistent=300 >/dev/null 2>&1 9>&-; then
    "$wine" cmd.exe /c exit >>"$prefix.services.log" 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
[ "$init_only" -eq 0 ] || exit 0

exec "$wine" "$@"

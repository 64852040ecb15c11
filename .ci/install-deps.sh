#!/usr/bin/env bash
# Installs what a job needs from Debian's packages, and nothing it does not.
# Usage: .ci/install-deps.sh [--list] GROUP...     (default group: test)
#   main     what scripts/main.sh needs: build the library, run the qarnevol command
#   native   the native build with its tests, benchmarks, sanitizers and fuzzers
#   python   the Python package's tests
#   win32    the 32-bit DLL and its tests under wine (and qemu-i386 where needed)
#   win64    the 64-bit DLL and its tests under wine64
#   csharp   the C# host under mono
#   test     everything scripts/test.sh runs: all of the above
# --list prints the packages the groups name, one line, and installs nothing.
# Skips apt-get when everything asked for is already there.
set -euo pipefail

main=(cmake g++ make python3 python3-numpy python3-matplotlib)
native=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
        zip unzip)
python=(python3 python3-numpy python3-matplotlib python3-pytest python3-tqdm chromium)
# python3-numpy: tests/truth_cases.py makes the truth-set cases the hosts replay.
win32=(cmake make python3 python3-numpy googletest g++-mingw-w64-i686 binutils-mingw-w64-i686
       wine wine32 qemu-user-static zip unzip)
win64=(cmake make python3 python3-numpy googletest g++-mingw-w64-x86-64
       binutils-mingw-w64-x86-64 wine wine64 zip unzip)
csharp=(cmake g++ make python3 python3-numpy mono-mcs mono-runtime)

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
[ "$#" -gt 0 ] || set -- test

pkgs=()
for group in "$@"; do
  case "$group" in
    main) pkgs+=("${main[@]}") ;;
    native) pkgs+=("${native[@]}") ;;
    python) pkgs+=("${python[@]}") ;;
    win32) pkgs+=("${win32[@]}") ;;
    win64) pkgs+=("${win64[@]}") ;;
    csharp) pkgs+=("${csharp[@]}") ;;
    test | all) pkgs+=("${main[@]}" "${native[@]}" "${python[@]}" "${win32[@]}" "${win64[@]}"
                       "${csharp[@]}") ;;
    *) echo "usage: $0 [--list] [main|native|python|win32|win64|csharp|test]..." >&2; exit 2 ;;
  esac
done
mapfile -t pkgs < <(printf '%s\n' "${pkgs[@]}" | awk '!seen[$0]++')
# wine32 is the i386 build of wine: from the i386 architecture.
for i in "${!pkgs[@]}"; do [ "${pkgs[$i]}" = wine32 ] && pkgs[$i]=wine32:i386; done

if [ "$list" -eq 1 ]; then
  echo "${pkgs[*]}"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

case " ${missing[*]} " in
  *" wine32:i386 "*)
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386 ;;
esac
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another apt-get (an earlier job's, the system's) may hold the lock for a while.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

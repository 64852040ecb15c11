#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Usage: .ci/install-deps.sh [native|win32|python|all]   (default: all)
# Skips apt-get when everything asked for is already there.
set -euo pipefail
want=${1:-all}

native=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev valgrind clang libclang-rt-14-dev zip unzip)
python=(python3 python3-numpy python3-matplotlib python3-pytest)
win32=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 qemu-user-static)

pkgs=()
case "$want" in
  native) pkgs=("${native[@]}") ;;
  python) pkgs=("${python[@]}") ;;
  win32)  pkgs=("${win32[@]}") ;;
  all)    pkgs=("${native[@]}" "${python[@]}" "${win32[@]}") ;;
  *) echo "usage: $0 [native|win32|python|all]" >&2; exit 2 ;;
esac

need_i386=0
for p in "${pkgs[@]}"; do [ "$p" = wine32 ] && need_i386=1; done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

missing=()
for p in "${pkgs[@]}"; do
  q=$p; [ "$p" = wine32 ] && q=wine32:i386
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
inst=()
for p in "${missing[@]}"; do [ "$p" = wine32 ] && inst+=(wine32:i386) || inst+=("$p"); done
$SUDO apt-get install -y -qq --no-install-recommends "${inst[@]}" >/dev/null

#!/usr/bin/env bash
# Release archives: dist/QARNEVOL_OneStepCalibration-<version>-linux-x86_64.tar.gz and
# dist/QARNEVOL_OneStepCalibration-<version>-win32.zip. Usage: scripts/package.sh [linux|win32|all]
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
version=1.91
name=QARNEVOL_OneStepCalibration-$version
mkdir -p dist
dist=$(pwd)/dist

if [ "$what" = linux ] || [ "$what" = all ]; then
  bash .ci/install-deps.sh native
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQARNEVOL_BUILD_TESTS=OFF \
        -DQARNEVOL_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build build/release -j"$(nproc)" >/dev/null
  stage=$(mktemp -d)
  cmake --install build/release --prefix "$stage/$name-linux-x86_64" --strip >/dev/null
  tar -C "$stage" -czf "$dist/$name-linux-x86_64.tar.gz" "$name-linux-x86_64"
  rm -rf "$stage"
  echo "$dist/$name-linux-x86_64.tar.gz"
fi

if [ "$what" = win32 ] || [ "$what" = all ]; then
  bash .ci/install-deps.sh win32
  cmake --preset win32 -DQARNEVOL_BUILD_TESTS=OFF -B build/win32-release >/dev/null
  cmake --build build/win32-release -j"$(nproc)" >/dev/null
  stage=$(mktemp -d)
  dir=$stage/$name-win32
  mkdir -p "$dir"
  cp include/QARNEVOL_OneStepCalibration.h win32/QARNEVOL_OneStepCalibration_32.def \
     win32/WINDOWS.md LICENSE README.md "$dir/"
  cp build/win32-release/bin/QARNEVOL_OneStepCalibration_32.dll \
     build/win32-release/bin/QARNEVOL_OneStepCalibration_32.lib "$dir/"
  rm -f "$dist/$name-win32.zip"
  (cd "$stage" && zip -qr "$dist/$name-win32.zip" "$name-win32")
  rm -rf "$stage"
  echo "$dist/$name-win32.zip"
fi

#!/usr/bin/env bash
# Release archives in dist/: QARNEVOL_OneStepCalibration-<version>-linux-x86_64.tar.gz,
# and -win32.zip and -win64.zip, one per Windows DLL.
# Usage: scripts/package.sh [linux|win32|win64|all]
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
# The version's one home is the project() call.
version=$(sed -nE 's/^project\(QARNEVOL VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
name=QARNEVOL_OneStepCalibration-$version
mkdir -p dist
dist=$(pwd)/dist

if [ "$what" = linux ] || [ "$what" = all ]; then
  bash .ci/install-deps.sh main
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQARNEVOL_BUILD_TESTS=OFF \
        -DQARNEVOL_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build build/release -j"$(nproc)" >/dev/null
  stage=$(mktemp -d)
  cmake --install build/release --prefix "$stage/$name-linux-x86_64" --strip >/dev/null
  # Written beside the archive and renamed, so that no half-written one is left.
  tar -C "$stage" -czf "$dist/$name-linux-x86_64.tar.gz.tmp" "$name-linux-x86_64"
  mv "$dist/$name-linux-x86_64.tar.gz.tmp" "$dist/$name-linux-x86_64.tar.gz"
  rm -rf "$stage"
  echo "$dist/$name-linux-x86_64.tar.gz"
fi

# One Windows archive: the calibration and check DLLs, their import libraries and
# module-definition files, the headers, WINDOWS.md, README and license.
windows() {
  local preset=$1 bits=$2
  bash .ci/install-deps.sh "$preset"
  cmake --preset "$preset" -DQARNEVOL_BUILD_TESTS=OFF -B "build/$preset-release" >/dev/null
  cmake --build "build/$preset-release" -j"$(nproc)" >/dev/null
  local stage dir
  stage=$(mktemp -d)
  dir=$stage/$name-$preset
  mkdir -p "$dir"
  cp win32/WINDOWS.md LICENSE README.md "$dir/"
  local lib
  for lib in QARNEVOL_OneStepCalibration QARNEVOL_Check; do
    cp "include/$lib.h" "win32/${lib}_$bits.def" "build/$preset-release/bin/${lib}_$bits.dll" \
       "build/$preset-release/bin/${lib}_$bits.lib" "$dir/"
  done
  rm -f "$dist/$name-$preset.zip.tmp"
  (cd "$stage" && zip -qr "$dist/$name-$preset.zip.tmp" "$name-$preset")
  mv "$dist/$name-$preset.zip.tmp" "$dist/$name-$preset.zip"
  rm -rf "$stage"
  echo "$dist/$name-$preset.zip"
}
if [ "$what" = win32 ] || [ "$what" = all ]; then windows win32 32; fi
if [ "$what" = win64 ] || [ "$what" = all ]; then windows win64 64; fi

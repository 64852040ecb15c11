#!/usr/bin/env bash
# The release archives as a host developer meets them: unpack each one somewhere
# else, build the small C host against what it holds, and run it (the Windows one
# under wine).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/package.sh all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
host=$root/tests/consumers/host.c

echo "== Linux archive"
tar -C "$work" -xzf dist/QARNEVOL_OneStepCalibration-1.91-linux-x86_64.tar.gz
linux=$work/QARNEVOL_OneStepCalibration-1.91-linux-x86_64
export PKG_CONFIG_PATH=$linux/lib/pkgconfig
cc -Wall -Werror -o "$work/host" "$host" $(pkg-config --cflags --libs QARNEVOL_OneStepCalibration) \
   -Wl,-rpath,"$(pkg-config --variable=libdir QARNEVOL_OneStepCalibration)"
"$work/host"

echo "== Windows archive"
(cd "$work" && unzip -q "$root/dist/QARNEVOL_OneStepCalibration-1.91-win32.zip")
win=$work/QARNEVOL_OneStepCalibration-1.91-win32
i686-w64-mingw32-gcc -Wall -Werror -O2 -I"$win" -o "$win/host.exe" "$host" \
   "$win/QARNEVOL_OneStepCalibration_32.lib"
(cd "$win" && timeout 600 "$root/win32/wine-run.sh" --prefix "$root/build/win32-release/wineprefix" ./host.exe)
"$root/win32/wine-run.sh" --prefix "$root/build/win32-release/wineprefix" --stop || true
echo "release archives: both hosts pass"

#!/usr/bin/env bash
# The release archives as a host developer meets them: unpack each one somewhere
# else, build the small C host against what it holds, and run it (the Windows
# ones under wine). The 32-bit host runs only where 32-bit programs can
# (.ci/wine/win32-runs.sh); it is still built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash .ci/install-deps.sh native win32 win64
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
cc -Wall -Werror -o "$work/host_check" "$root/tests/consumers/host_check.c" \
   $(pkg-config --cflags --libs QARNEVOL_Check QARNEVOL_OneStepCalibration) \
   -Wl,-rpath,"$(pkg-config --variable=libdir QARNEVOL_Check)"
"$work/host_check"

. .ci/wine/win32-runs.sh
ran=(Linux)
for preset in win32 win64; do
  echo "== Windows archive ($preset)"
  bits=${preset#win}
  triplet=$([ "$bits" = 32 ] && echo i686 || echo x86_64)-w64-mingw32
  (cd "$work" && unzip -q "$root/dist/QARNEVOL_OneStepCalibration-1.91-$preset.zip")
  win=$work/QARNEVOL_OneStepCalibration-1.91-$preset
  "$triplet-gcc" -Wall -Werror -O2 -I"$win" -o "$win/host.exe" "$host" \
     "$win/QARNEVOL_OneStepCalibration_$bits.lib"
  "$triplet-gcc" -Wall -Werror -O2 -I"$win" -o "$win/host_check.exe" \
     "$root/tests/consumers/host_check.c" "$win/QARNEVOL_Check_$bits.lib" \
     "$win/QARNEVOL_OneStepCalibration_$bits.lib"
  run=("$root/.ci/wine/wine-run.sh" --prefix "$root/build/$preset-release/wineprefix")
  if [ "$preset" = win64 ]; then
    run=("$root/.ci/wine/wine-run.sh" --win64 --prefix "$root/build/$preset-release/wineprefix")
  else
    rc=0; win32_runs "$root/build/$preset-release/wineprefix.i386" || rc=$?
    [ "$rc" -ne 2 ] || exit 1
    if [ "$rc" -eq 1 ]; then echo "built, not run: 32-bit programs do not run here"; continue; fi
  fi
  (cd "$win" && timeout 600 "${run[@]}" ./host.exe && timeout 600 "${run[@]}" ./host_check.exe)
  "${run[@]}" --stop || true
  ran+=("$preset")
done
echo "release archives: the hosts of ${ran[*]} pass"

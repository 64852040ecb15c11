#!/usr/bin/env bash
# The C# declarations of win32/WINDOWS.md, as a .NET host would use them: the
# 64-bit class compiled with mcs and run under mono against the native library
# (the same x64 parameter lists), calling every export on the analog example
# sweep; its output must equal the C host's (tests/csharp/host.c) line for line.
# The 32-bit class is compiled too, and its entry points must be the 32-bit
# DLL's exported names; the two classes must declare the same methods, and the
# document's export table must be the .def files'.
# Ends with one line "csharp: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash .ci/install-deps.sh csharp || exit 1

build=$root/build/csharp
work=$build/host
mkdir -p "$work"
passed=0 failed=0
check() {  # check NAME COMMAND...: one counted check
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

# Each C# block of WINDOWS.md to its own file, numbered in order.
rm -f "$work"/block*.cs
awk -v dir="$work" '/^```csharp$/ {n++; f = sprintf("%s/block%d.cs", dir, n); on = 1; next}
  /^```$/ {on = 0} on {print > f}' win32/WINDOWS.md
c64=$(grep -l 'class Qarnevol64' "$work"/block*.cs)
c32=$(grep -l 'class Qarnevol32' "$work"/block*.cs)
anycpu=$(grep -l 'Is64BitProcess' "$work"/block*.cs)
[ -n "$c64" ] && [ -n "$c32" ] && [ -n "$anycpu" ] ||
  { echo "win32/WINDOWS.md lacks the C# classes Qarnevol64, Qarnevol32 or the AnyCPU example"; exit 1; }
# The AnyCPU example is a member; it compiles inside a class of its own.
{ echo 'static class AnyCpuExample {'; cat "$anycpu"; echo '}'; } >"$work/AnyCpu.cs"

entry_points() { sed -n 's/.*EntryPoint = "\([^"]*\)".*/\1/p' "$1" | LC_ALL=C sort; }
def_names() { bash tests/win32/def-exports.sh "$1" | cut -d' ' -f2 | LC_ALL=C sort; }
same_entry_points() { [ "$(entry_points "$1")" = "$(def_names "$2")" ]; }
all_stdcall() {
  [ "$(grep -c 'DllImport(' "$1")" -eq "$(grep -c 'DllImport(.*CallingConvention = Std)' "$1")" ] &&
    grep -q 'const CallingConvention Std = CallingConvention.StdCall;' "$1"
}
# The methods without their attributes, class name and DLL name.
methods() { grep -v -e 'DllImport(' -e 'const ' -e 'class Qarnevol' "$1"; }
same_methods() { diff <(methods "$c32") <(methods "$c64") >/dev/null; }

check "the 64-bit entry points are the exports of QARNEVOL_OneStepCalibration_64.def" \
  same_entry_points "$c64" win32/QARNEVOL_OneStepCalibration_64.def
check "the 32-bit entry points are the exports of QARNEVOL_OneStepCalibration_32.def" \
  same_entry_points "$c32" win32/QARNEVOL_OneStepCalibration_32.def
check "every 32-bit declaration is StdCall" all_stdcall "$c32"
check "the 32-bit and 64-bit classes declare the same methods" same_methods

# The native library, without the tests' build requirements.
cmake -S . -B "$build/lib" -DCMAKE_BUILD_TYPE=Release -DQARNEVOL_BUILD_TESTS=OFF \
      -DQARNEVOL_BUILD_EXAMPLES=OFF >/dev/null &&
  cmake --build "$build/lib" --target QARNEVOL_OneStepCalibration -j"$(nproc)" >/dev/null ||
  { echo "building the native library failed"; exit 1; }
lib=$build/lib/libQARNEVOL_OneStepCalibration.so

cc -std=c99 -O2 -ffp-contract=off -Wall -Wextra -Werror -Iinclude -o "$work/host" \
   tests/csharp/host.c "$lib" -Wl,-rpath,"$build/lib" -lm || exit 1
compile() {
  mcs -nologo -warnaserror+ -target:exe -out:"$work/Host.exe" tests/csharp/Host.cs \
      "$c64" "$c32" "$work/AnyCpu.cs"
}
check "the C# declarations and the host compile with mcs" compile
# The ordinal table of WINDOWS.md is a copy of the two .def files: pinned here.
doc_table() {
  sed -n 's/^| \([0-9][0-9]*\) | `\([^`]*\)` | `\([^`]*\)` |$/\1 \2 \3/p' win32/WINDOWS.md
}
def_table() {
  join <(bash tests/win32/def-exports.sh win32/QARNEVOL_OneStepCalibration_32.def | sort) \
       <(bash tests/win32/def-exports.sh win32/QARNEVOL_OneStepCalibration_64.def | sort) | sort -n
}
same_table() { [ "$(doc_table)" = "$(def_table)" ]; }
check "the export table of WINDOWS.md is the two .def files'" same_table
# On Linux the DLL's name maps to the native library.
cat >"$work/Host.exe.config" <<XML
<configuration>
  <dllmap dll="QARNEVOL_OneStepCalibration_64.dll" target="$lib"/>
</configuration>
XML

sweep=examples/data/analog_sweep.csv
"$work/host" "$sweep" >"$work/c.txt" || { echo "the C host failed"; exit 1; }
same_output() {
  mono "$work/Host.exe" "$sweep" >"$work/csharp.txt" && cmp -s "$work/c.txt" "$work/csharp.txt"
}
check "the C# host's results equal the C host's on $sweep" same_output
echo "  $(wc -l <"$work/c.txt") result lines, $(tr ' ' '\n' <"$work/c.txt" | grep -c '^[0-9a-f]\{16\}$') doubles compared bit for bit"
if [ -s "$work/csharp.txt" ] && ! cmp -s "$work/c.txt" "$work/csharp.txt"; then
  diff <(cut -c1-160 "$work/c.txt") <(cut -c1-160 "$work/csharp.txt") | head -n 20
fi
echo "csharp: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

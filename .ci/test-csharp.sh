#!/usr/bin/env bash
# The C# declarations of win32/WINDOWS.md, as a .NET host would use them: the
# 64-bit classes compiled with mcs and run under mono against the native
# libraries (the same x64 parameter lists), calling every calibration export on
# the analog example sweep, and calibrating and judging every shipped sweep
# with the check exports; their output must equal the C hosts'
# (tests/csharp/host.c, judge.c) line for line, and the verdicts and figures
# those of the qarnevol command; the same on the truth set's sensors, judged
# with the arguments the command passed (tests/truth_cases.py). The 32-bit
# classes are compiled too, and their
# entry points must be the 32-bit DLLs' exported names; each pair of classes
# must declare the same methods, and the document's export tables must be the
# .def files'.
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
k64=$(grep -l 'class QarnevolCheck64' "$work"/block*.cs)
k32=$(grep -l 'class QarnevolCheck32' "$work"/block*.cs)
anycpu=$(grep -l 'Is64BitProcess' "$work"/block*.cs)
[ -n "$c64" ] && [ -n "$c32" ] && [ -n "$k64" ] && [ -n "$k32" ] && [ -n "$anycpu" ] ||
  { echo "win32/WINDOWS.md lacks one of the C# classes Qarnevol64, Qarnevol32, QarnevolCheck64, QarnevolCheck32 or the AnyCPU example"; exit 1; }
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
same_methods() { diff <(methods "$1") <(methods "$2") >/dev/null; }

check "the 64-bit entry points are the exports of QARNEVOL_OneStepCalibration_64.def" \
  same_entry_points "$c64" win32/QARNEVOL_OneStepCalibration_64.def
check "the 32-bit entry points are the exports of QARNEVOL_OneStepCalibration_32.def" \
  same_entry_points "$c32" win32/QARNEVOL_OneStepCalibration_32.def
check "every 32-bit declaration is StdCall" all_stdcall "$c32"
check "the 32-bit and 64-bit classes declare the same methods" same_methods "$c32" "$c64"
check "the 64-bit check entry points are the exports of QARNEVOL_Check_64.def" \
  same_entry_points "$k64" win32/QARNEVOL_Check_64.def
check "the 32-bit check entry points are the exports of QARNEVOL_Check_32.def" \
  same_entry_points "$k32" win32/QARNEVOL_Check_32.def
check "every 32-bit check declaration is StdCall" all_stdcall "$k32"
check "the 32-bit and 64-bit check classes declare the same methods" same_methods "$k32" "$k64"

# The native library, without the tests' build requirements.
cmake -S . -B "$build/lib" -DCMAKE_BUILD_TYPE=Release -DQARNEVOL_BUILD_TESTS=OFF \
      -DQARNEVOL_BUILD_EXAMPLES=OFF >/dev/null &&
  cmake --build "$build/lib" --target QARNEVOL_OneStepCalibration QARNEVOL_Check -j4 >/dev/null ||
  { echo "building the native libraries failed"; exit 1; }
lib=$build/lib/libQARNEVOL_OneStepCalibration.so
checklib=$build/lib/libQARNEVOL_Check.so

cc -std=c99 -O2 -ffp-contract=off -Wall -Wextra -Werror -Iinclude -o "$work/host" \
   tests/csharp/host.c "$lib" -Wl,-rpath,"$build/lib" -lm || exit 1
compile() {
  mcs -nologo -warnaserror+ -target:exe -out:"$work/Host.exe" tests/csharp/Host.cs \
      "$c64" "$c32" "$work/AnyCpu.cs"
}
check "the C# declarations and the host compile with mcs" compile
# The ordinal tables of WINDOWS.md are copies of the .def files, the
# calibration DLLs' and then the check DLLs': pinned here.
doc_table() {
  sed -n 's/^| \([0-9][0-9]*\) | `\([^`]*\)` | `\([^`]*\)` |$/\1 \2 \3/p' win32/WINDOWS.md
}
def_table() {
  local lib
  for lib in OneStepCalibration Check; do
    join <(bash tests/win32/def-exports.sh "win32/QARNEVOL_${lib}_32.def" | sort) \
         <(bash tests/win32/def-exports.sh "win32/QARNEVOL_${lib}_64.def" | sort) | sort -n
  done
}
same_table() { [ "$(doc_table)" = "$(def_table)" ]; }
check "the export tables of WINDOWS.md are the four .def files'" same_table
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

# The check DLL's declarations on the shipped sweeps: C and C# must print the
# same bits, and the C# verdicts must be the command's.
cc -std=c99 -O2 -ffp-contract=off -Wall -Wextra -Werror -Iinclude -Itests/win32 -o "$work/judge" \
   tests/csharp/judge.c "$checklib" "$lib" -Wl,-rpath,"$build/lib" || exit 1
judge_compile() {
  mcs -nologo -warnaserror+ -target:exe -out:"$work/Judge.exe" tests/csharp/Judge.cs \
      "$c64" "$k64" "$k32"
}
check "the C# check declarations and the judging host compile with mcs" judge_compile
cat >"$work/Judge.exe.config" <<XML
<configuration>
  <dllmap dll="QARNEVOL_OneStepCalibration_64.dll" target="$lib"/>
  <dllmap dll="QARNEVOL_Check_64.dll" target="$checklib"/>
</configuration>
XML
sweeps=(examples/data/analog_sweep.csv analog examples/data/pwm_sweep.csv pwm
        examples/data/sent_sweep.csv sent examples/data/mode360_sweep.csv raw360)
# Two limits: 0.5 % passes every sweep; at 0.2 % one fails, one passes and one
# is left undecided by its uncertainty, with a warning.
for limit in 0.5 0.2; do
  "$work/judge" "$limit" "${sweeps[@]}" >"$work/judge-c-$limit.txt" ||
    { echo "the C judging host failed"; exit 1; }
  mono "$work/Judge.exe" "$limit" "${sweeps[@]}" >"$work/judge-csharp-$limit.txt"
  check "the C# check host's results equal the C host's on the four shipped sweeps, limit $limit %" \
    cmp -s "$work/judge-c-$limit.txt" "$work/judge-csharp-$limit.txt"
  echo "  $(wc -l <"$work/judge-c-$limit.txt") result lines, $(tr ' ' '\n' <"$work/judge-c-$limit.txt" | grep -c '^[0-9a-f]\{16\}$') doubles compared bit for bit"
  if [ -s "$work/judge-csharp-$limit.txt" ] && ! cmp -s "$work/judge-c-$limit.txt" "$work/judge-csharp-$limit.txt"; then
    diff <(cut -c1-160 "$work/judge-c-$limit.txt") <(cut -c1-160 "$work/judge-csharp-$limit.txt") | head -n 20
  fi
  # The command as a user runs it: an equally spaced angle column is judged as equally spaced.
  pairs=()
  for ((i = 0; i < ${#sweeps[@]}; i += 2)); do
    file=${sweeps[$i]} kind=${sweeps[$((i + 1))]}
    case $kind in
      analog) opts=(--output analog --supply 5) ;;
      raw360) opts=(--output raw --mode360) ;;
      *) opts=(--output "$kind") ;;
    esac
    json=$work/$(basename "$file" .csv)-$limit.json
    # It exits nonzero for a verdict other than pass, by design; the JSON says which.
    QARNEVOL_LIBRARY=$lib PYTHONPATH=python /usr/bin/python3 -m qarnevol calibrate "$file" \
      "${opts[@]}" --max-error "$limit" --json >"$json" 2>"$json.err" ||
      [ -s "$json" ] || { echo "qarnevol calibrate $file failed:"; cat "$json.err"; }
    pairs+=("$file=$json")
  done
  /usr/bin/python3 tests/csharp/command_verdicts.py "$work/judge-csharp-$limit.txt" "${pairs[@]}" |
    tee "$work/command.txt" | grep -v '^command: '
  read -r cpassed cfailed < <(sed -n 's/^command: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$work/command.txt")
  passed=$((passed + ${cpassed:-0})) failed=$((failed + ${cfailed:-1}))
done

# The truth set: the command's own arguments to the check, judged by C and C#;
# C and C# must print the same bits, and the C figures, warnings and verdicts
# must be what the command printed.
truth=$build/truth-cases
QARNEVOL_LIBRARY=$lib /usr/bin/python3 tests/truth_cases.py make "$truth" >"$work/truth-make.txt" ||
  { cat "$work/truth-make.txt"; echo "making the truth-set cases failed"; exit 1; }
head -n 1 "$work/truth-make.txt"
"$work/judge" truth "$truth" >"$work/truth-c.txt" || { echo "the C judging host failed"; exit 1; }
mono "$work/Judge.exe" truth "$truth" >"$work/truth-csharp.txt"
check "the C# check host's results equal the C host's on the truth set" \
  cmp -s "$work/truth-c.txt" "$work/truth-csharp.txt"
echo "  $(wc -l <"$work/truth-c.txt") result lines, $(tr ' ' '\n' <"$work/truth-c.txt" | grep -c '^[0-9a-f]\{16\}$') doubles and hashes compared bit for bit"
if [ -s "$work/truth-csharp.txt" ] && ! cmp -s "$work/truth-c.txt" "$work/truth-csharp.txt"; then
  diff <(cut -c1-160 "$work/truth-c.txt") <(cut -c1-160 "$work/truth-csharp.txt") | head -n 20
fi
QARNEVOL_LIBRARY=$lib /usr/bin/python3 tests/truth_cases.py compare "$truth" "$work/truth-c.txt" |
  tee "$work/truth.txt" | grep -v '^truth: '
read -r tpassed tfailed < <(sed -n 's/^truth: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$work/truth.txt")
passed=$((passed + ${tpassed:-0})) failed=$((failed + ${tfailed:-1}))

echo "csharp: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

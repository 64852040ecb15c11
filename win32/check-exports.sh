#!/usr/bin/env bash
# Checks the DLL's export table, its imports, its import library, and the
# imports of a program linked through that import library.
#
# Usage: check-exports.sh OBJDUMP DLL IMPORT_LIBRARY [LINKED_PROGRAM]
#
# Exports: exactly the eleven decorated __stdcall names, at ordinals 1..11 in
# alphabetical order, nothing else. Imports: none beyond KERNEL32.dll and the C
# runtime msvcrt.dll. The import library must bind callers to the decorated
# names, and a linked program must import them by those names.
set -euo pipefail
[ "$#" -ge 3 ] || { echo "usage: check-exports.sh OBJDUMP DLL IMPORT_LIBRARY [LINKED_PROGRAM]" >&2; exit 2; }
objdump=$1 dll=$2 implib=$3 linked=${4:-}

expected=(
  _QARNEVOL_Clamps@28
  _QARNEVOL_Correction@48
  _QARNEVOL_GetDllVersion@0
  _QARNEVOL_Offset_Slope@64
  _QARNEVOL_OneStepCalibration@88
  _QARNEVOL_OneStepCalibration_Analog@92
  _QARNEVOL_OneStepCalibration_PWM@84
  _QARNEVOL_OneStepCalibration_SENT@84
  _QARNEVOL_PercentToRaw@12
  _QARNEVOL_Pos0_Pos1@60
  _QARNEVOL_RawToPercent@12
)
allowed_imports="kernel32.dll msvcrt.dll"
dll_name=$(basename "$dll")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

dump=$("$objdump" -p "$dll")

# The headers: a 32-bit x86 DLL.
grep -Eq '^architecture: i386|file format pei-i386' <<<"$dump" || fail "$dll_name is not a 32-bit x86 image"
grep -q '^	DLL$' <<<"$dump" || fail "$dll_name is not marked as a DLL"

# The name table: "[n] name", n being the ordinal less the ordinal base.
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")
[ "$base" = 1 ] || fail "ordinal base is '${base}', not 1"
mapfile -t names < <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' <<<"$dump")
[ "${#names[@]}" -eq "${#expected[@]}" ] ||
  fail "${#names[@]} exported names, wanted ${#expected[@]}: ${names[*]:-none}"
for i in "${!expected[@]}"; do
  want="$i ${expected[$i]}"
  [ "${names[$i]:-}" = "$want" ] ||
    fail "export $((i + 1)): '${names[$i]:-none}' (ordinal-base name), wanted '$want'"
done
# Nothing exported by ordinal alone, and no forwarders.
entries=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c '+base\[' || true)
[ "$entries" -eq "${#expected[@]}" ] || fail "$entries entries in the export address table, wanted ${#expected[@]}"
if sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -qi 'forwarder'; then
  fail "the export table has forwarders"
fi

# Imports.
mapfile -t imports < <(sed -n 's/^\tDLL Name: \(.*\)$/\1/p' <<<"$dump")
for d in "${imports[@]}"; do
  case " $allowed_imports " in
    *" ${d,,} "*) ;;
    *) fail "$dll_name imports $d" ;;
  esac
done

# The import library: the decorated names, for direct calls and through __imp_.
nm=${objdump%objdump}nm
if [ "$nm" = "$objdump" ] || ! command -v "$nm" >/dev/null; then nm=nm; fi
libsyms=$("$nm" "$implib")
mapfile -t defined < <(awk '$2 == "T" {print $3}' <<<"$libsyms" | sort -u)
mapfile -t imps < <(awk '$2 == "I" && $3 ~ /^__imp_/ {sub(/^__imp_/, "", $3); print $3}' <<<"$libsyms" | sort -u)
want_sorted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$(printf '%s\n' "${defined[@]}")" = "$want_sorted" ] ||
  fail "import library defines: ${defined[*]:-nothing}"
[ "$(printf '%s\n' "${imps[@]}")" = "$want_sorted" ] ||
  fail "import library's __imp_ symbols: ${imps[*]:-none}"

# A program linked through the import library imports the decorated names
# from the DLL by its file name.
if [ -n "$linked" ]; then
  pdump=$("$objdump" -p "$linked")
  mapfile -t bound < <(awk -v dll="$dll_name" '
    /^\tDLL Name: / { inside = (tolower($3) == tolower(dll)); next }
    inside && /^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+[^ \t]+$/ { print $3 }
    inside && /^$/ { inside = 0 }' <<<"$pdump" | sort -u)
  [ "$(printf '%s\n' "${bound[@]}")" = "$want_sorted" ] ||
    fail "$(basename "$linked") imports from $dll_name: ${bound[*]:-nothing}"
fi

echo "exports of $dll_name (ordinal, name):"
for entry in "${names[@]}"; do
  printf '  %2d  %s\n' "$(( ${entry%% *} + ${base:-0} ))" "${entry#* }"
done
echo "imports of $dll_name: ${imports[*]:-none}"
[ -z "$linked" ] || echo "$(basename "$linked") binds all ${#expected[@]} exports by decorated name"
if [ "$failures" -ne 0 ]; then
  echo "$failures export-table checks failed" >&2
  exit 1
fi
echo "export table, imports and import library as required"

#!/usr/bin/env bash
# Checks a DLL's export table, its imports, its import library, and the
# imports of a program linked through that import library, against the DLL's
# module-definition file, the one home of its export list.
#
# Usage: check-exports.sh OBJDUMP DEF_FILE DLL IMPORT_LIBRARY [LINKED_PROGRAM]
#
# Exports: exactly the names the .def file lists (def-exports.sh), at its
# ordinals, which run 1..N in the alphabetical order of the names, and nothing
# else. The image's machine is the one its
# file name says (_32: x86, _64: x64). Imports: none beyond KERNEL32.dll and the
# C runtime msvcrt.dll. The import library must bind callers to the exported
# names, and a linked program must import them by those names.
set -euo pipefail
[ "$#" -ge 4 ] ||
  { echo "usage: check-exports.sh OBJDUMP DEF_FILE DLL IMPORT_LIBRARY [LINKED_PROGRAM]" >&2; exit 2; }
objdump=$1 def=$2 dll=$3 implib=$4 linked=${5:-}

allowed_imports="kernel32.dll msvcrt.dll"
dll_name=$(basename "$dll")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The .def file: LIBRARY "name", then under EXPORTS "NAME @ORDINAL [== NAME]".
def_library=$(sed -n 's/^LIBRARY[ \t]*"\{0,1\}\([^" \t]*\)"\{0,1\}.*/\1/p' "$def")
mapfile -t def_lines < <(bash "$(dirname "$0")/def-exports.sh" "$def")
expected=()
for i in "${!def_lines[@]}"; do
  ord=${def_lines[$i]%% *} name=${def_lines[$i]#* }
  [ "$ord" = $((i + 1)) ] || fail "$def: $name has ordinal '${ord}', wanted $((i + 1))"
  expected+=("$name")
done
[ "${#expected[@]}" -gt 0 ] || fail "$def lists no exports"
[ "$(printf '%s\n' "${expected[@]}")" = "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" ] ||
  fail "$def: the ordinals do not follow the alphabetical order of the names"
[ "$def_library" = "$dll_name" ] || fail "$def names the library '$def_library', the file is $dll_name"
case "$dll_name" in
  *_32.dll) machine='^architecture: i386|file format pei-i386' ;;
  *_64.dll) machine='^architecture: i386:x86-64|file format pei-x86-64' ;;
  *) machine=unknown; fail "$dll_name says neither _32 nor _64" ;;
esac


dump=$("$objdump" -p "$dll")

# The headers: the machine its name says, and a DLL.
grep -Eq "$machine" <<<"$dump" || fail "$dll_name is not the image its name says ($machine)"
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
[ -z "$linked" ] || echo "$(basename "$linked") binds all ${#expected[@]} exports by name"
if [ "$failures" -ne 0 ]; then
  echo "$failures export-table checks failed" >&2
  exit 1
fi
echo "export table, imports and import library as required"

#!/usr/bin/env bash
# Prints the exports a module-definition file lists, one "ORDINAL NAME" a line
# in the file's order. NAME is the exported one: the name after "==" where the
# line has one (the 32-bit DLL's decorated __stdcall names), else the first.
# Usage: def-exports.sh FILE.def
set -euo pipefail
[ "$#" -eq 1 ] || { echo "usage: def-exports.sh FILE.def" >&2; exit 2; }
awk '/^EXPORTS/ {on = 1; next}
  on && $0 !~ /^[ \t]*(;|$)/ {
    name = $1; ord = ""
    for (i = 2; i <= NF; ++i) {
      if ($i ~ /^@[0-9]+$/) ord = substr($i, 2)
      else if ($i == "==" && i < NF) name = $(i + 1)
    }
    print ord, name
  }' "$1"

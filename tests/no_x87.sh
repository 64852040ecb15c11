#!/usr/bin/env bash
# The x86-64 Linux library guards only the SSE unit's environment, which is right
# only while none of its code runs on the x87: fails on any x87 instruction in the
# disassembly (every x87 mnemonic starts with f; wait is fwait), and on a
# disassembly that lacks the exports or the MXCSR guard, so that it cannot pass
# by reading nothing.
#   tests/no_x87.sh OBJDUMP LIBRARY
set -euo pipefail
objdump=$1 lib=$2
asm=$("$objdump" -d --no-show-raw-insn "$lib")
status=0
for want in '<QARNEVOL_Clamps>:' '<QARNEVOL_OneStepCalibration_Analog>:' 'stmxcsr' 'ldmxcsr'; do
  grep -qF -- "$want" <<<"$asm" || { echo "no $want in the disassembly of $lib"; status=1; }
done
x87=$(awk -F'\t' 'NF >= 2 { split($2, w, " "); if (w[1] ~ /^f/ || w[1] == "wait") print }' <<<"$asm")
if [ -n "$x87" ]; then
  echo "x87 instructions in $lib:"
  echo "$x87" | head -20
  status=1
fi
[ "$status" -eq 0 ] && echo "no x87 instruction in $(grep -c $'^ *[0-9a-f]*:\t' <<<"$asm") instructions of $lib"
exit "$status"

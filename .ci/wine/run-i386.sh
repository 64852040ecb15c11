#!/usr/bin/env bash
# Runs a command in which 32-bit x86 Linux programs can run, such as wine's
# loader and server for 32-bit Windows programs.
#
# Usage: run-i386.sh STATE_DIR COMMAND [ARGS...]
#        run-i386.sh --probe STATE_DIR
#            runs wine's 32-bit loader once, natively and else through the
#            layer below, and prints how it ran: native, qemu-i386, or none;
#            with none, a line on standard error says why
#
# Where the kernel runs them itself, the command simply runs. Where it does not
# (a 64-bit kernel without its 32-bit emulation: "Exec format error"), the
# command runs in a user and mount namespace of its own, whose private
# binfmt_misc hands every 32-bit x86 program to qemu-i386. Nothing outside that
# namespace changes. STATE_DIR keeps the small preload library built for
# programs under qemu-i386 (see mmap-noreplace.c).
#
# Under qemu-i386 (7.2) a wine program with more than one thread crashes or
# hangs, whatever the threads do; single-threaded programs run correctly.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# Any 32-bit x86 program does as a probe; wine's own loader is the one that matters.
probe=${QARNEVOL_I386_PROBE:-/usr/lib/wine/wine}
qemu=$(command -v qemu-i386-static || true)

if [ "${1:-}" = --probe ]; then
  state=${2:?usage: run-i386.sh --probe STATE_DIR}
  if "$probe" --version >/dev/null 2>&1; then echo native; exit 0; fi
  if [ ! -e "$probe" ]; then
    echo "none"; echo "$probe is missing (Debian package wine32:i386)" >&2; exit 0
  fi
  if [ -z "$qemu" ]; then
    echo "none"
    echo "this kernel runs no 32-bit x86 program and qemu-i386-static is missing" \
         "(Debian package qemu-user-static)" >&2
    exit 0
  fi
  # Tried, not predicted: whether this container lets the layer start shows
  # only by starting it. Its own words are passed on as the reason.
  if out=$("$0" "$state" "$probe" --version 2>&1); then echo qemu-i386; exit 0; fi
  echo "none"
  echo "this kernel runs no 32-bit x86 program, and the qemu-i386 layer could not start" \
       "(it needs a user and mount namespace): ${out//$'\n'/ }" >&2
  exit 0
fi

state=${1:?usage: run-i386.sh STATE_DIR COMMAND [ARGS...]}
shift
[ "$#" -gt 0 ] || { echo "usage: run-i386.sh STATE_DIR COMMAND [ARGS...]" >&2; exit 2; }

if [ "${QARNEVOL_I386_LAYER:-}" = inside ] || "$probe" --version >/dev/null 2>&1; then
  exec "$@"
fi

if [ -z "$qemu" ]; then
  echo "run-i386.sh: this kernel does not run 32-bit x86 programs and qemu-i386-static" \
       "is missing (Debian package qemu-user-static)" >&2
  exit 1
fi

# The preload library, once per state folder. $PLATFORM in LD_PRELOAD picks the
# 32-bit build in 32-bit programs and an empty 64-bit one in any 64-bit program
# that a 32-bit one starts (a shell script, say), so neither complains.
mkdir -p "$state"
shim_src=$here/mmap-noreplace.c
if [ ! -f "$state/i686/libnoreplace.so" ] || [ "$shim_src" -nt "$state/i686/libnoreplace.so" ]; then
  (
    flock 9
    tmp=$(mktemp -d "$state/build.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    cc=${CC:-cc}
    "$cc" -m32 -O2 -fPIC -ffreestanding -fno-stack-protector -c "$shim_src" -o "$tmp/noreplace.o"
    ld -m elf_i386 -shared -o "$tmp/libnoreplace32.so" "$tmp/noreplace.o"
    : > "$tmp/empty.c"
    "$cc" -shared -fPIC -nostdlib -o "$tmp/libnoreplace64.so" "$tmp/empty.c"
    for p in i386 i486 i586 i686; do
      mkdir -p "$state/$p"; cp "$tmp/libnoreplace32.so" "$state/$p/libnoreplace.so"
    done
    mkdir -p "$state/x86_64"; cp "$tmp/libnoreplace64.so" "$state/x86_64/libnoreplace.so"
  ) 9>"$state/.lock"
fi

# The whole 32-bit address space for the guest, as a 64-bit kernel gives a
# 32-bit process: wine reserves what lies above its 2 GB user space.
export QEMU_RESERVED_VA=0xffff0000
export QEMU_SET_ENV="LD_PRELOAD=$state/\$PLATFORM/libnoreplace.so"
export QARNEVOL_I386_LAYER=inside
export QARNEVOL_QEMU_I386=$qemu

exec unshare --user --map-root-user --mount --fork bash -c '
  set -e
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # ELF, 32-bit, little-endian, executable or shared object, machine i386; the
  # F flag opens the interpreter now, so later mounts cannot hide it.
  printf "%s" ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$QARNEVOL_QEMU_I386:F" \
    > /proc/sys/fs/binfmt_misc/register
  ulimit -c 0
  exec "$@"
' run-i386 "$@"

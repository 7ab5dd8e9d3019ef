#!/usr/bin/env bash
# Checks how the console program is linked:
#   - the program needs the C library alone (no C++ runtime, no libgcc_s);
#   - its object has no global constructors (.init_array / .ctors);
#   - the only global symbols it defines are the five entry points.
# Usage: check_program.sh PROGRAM OBJECT
set -euo pipefail
prog=$1
obj=$2
fail=0

needed=$(readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
  echo "FAIL: $prog needs: $needed (expected libc.so.6 alone)"
  fail=1
fi

ctors=$(readelf -S -W "$obj" | grep -E '\.(init_array|ctors|preinit_array)' || true)
if [ -n "$ctors" ]; then
  echo "FAIL: $obj has global constructors:"
  echo "$ctors"
  fail=1
fi

defined=$(nm -g --defined-only "$obj" | awk '{print $3}' | sort | tr '\n' ' ')
expected="cle_keytrap_off cle_keytrap_on cle_read_cmd main show_kernel_info "
if [ "$defined" != "$expected" ]; then
  echo "FAIL: $obj defines global symbols: $defined"
  echo "      expected exactly:             $expected"
  fail=1
fi

[ $fail -eq 0 ] && echo "ok: $prog needs $needed; global symbols: $defined"
exit $fail

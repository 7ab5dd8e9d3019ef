#!/usr/bin/env bash
# Checks the console program built for the board: a static, big-endian, 32-bit
# MIPS executable that carries no C++ runtime.
set -u
exe=$1
fail=0
bad() { echo "FAIL: $(basename "$exe"): $*"; fail=1; }
[ -f "$exe" ] || { echo "SKIP: $exe not built (run ./scripts/target build)"; exit 77; }

hdr=$(mips-linux-gnu-readelf -h "$exe")
grep -q 'Class:.*ELF32' <<<"$hdr" || bad "not 32-bit"
grep -q 'Data:.*big endian' <<<"$hdr" || bad "not big-endian"
grep -q 'Type:.*EXEC' <<<"$hdr" || bad "not an executable"
grep -q 'Machine:.*MIPS' <<<"$hdr" || bad "not MIPS"
mips-linux-gnu-readelf -l -W "$exe" | grep -qE 'INTERP|DYNAMIC' && bad "not statically linked"

# Any C++ runtime piece: mangled standard-library names, operator new/delete,
# the exception, guard and RTTI support routines. (__cxa_atexit and
# __cxa_finalize belong to the C library, which registers exit hooks with them.)
cxx=$(mips-linux-gnu-nm "$exe" | awk '{print $NF}' |
  grep -E '^(_ZSt|_ZNSt|_ZN9__gnu_cxx|_Znw|_Zna|_ZdlPv|_ZdaPv|__gxx_personality|_ZTI|_ZTV|_ZTS|__dynamic_cast|__cxa_(throw|rethrow|begin_catch|end_catch|allocate_exception|pure_virtual|deleted_virtual|guard_acquire|guard_release|guard_abort|bad_cast|bad_typeid|demangle|call_unexpected))' | head -5)
[ -z "$cxx" ] || bad "C++ runtime symbols: $(echo $cxx)"

[ $fail -eq 0 ] && echo "ok: $(basename "$exe")"
exit $fail

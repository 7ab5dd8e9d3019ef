#!/usr/bin/env bash
# Checks the console program built for the board: a static, not
# position-independent, big-endian, 32-bit MIPS executable that carries no C++
# runtime and is built on the board's C library alone.
#   check-tarvex.sh PROGRAM DEPFILE
# DEPFILE: the compiler's list of the headers its source read; its link map is
# PROGRAM.map.
set -u
. "$(dirname "$0")/not_built.sh"
exe=$1
dep=$2
fail=0
bad() { echo "FAIL: $(basename "$exe"): $*"; fail=1; }
[ -f "$exe" ] || not_built "$exe"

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

# Nothing of Debian's MIPS C library (under /usr/mips-linux-gnu) among the
# headers compiled or the files linked; the link took a libc.a.
debian=/usr/mips-linux-gnu/
if [ ! -f "$dep" ]; then
  bad "no list of the headers it was compiled with ($dep)"
else
  mapfile -t headers < <(sed 's/\\$//; s/^[^:]*: *//' "$dep" | tr ' ' '\n' | sed '/^$/d' | xargs -r realpath -m)
  grep -q '/stdio\.h$' < <(printf '%s\n' "${headers[@]}") || bad "$dep lists no stdio.h: not its header list"
  from_debian=$(printf '%s\n' "${headers[@]}" | grep "^$debian" | head -3)
  [ -z "$from_debian" ] || bad "compiled with Debian's C library headers: $(echo $from_debian)"
fi
map=$exe.map
if [ ! -f "$map" ]; then
  bad "no link map ($map)"
else
  mapfile -t inputs < <(sed -n 's/^LOAD //p' "$map" | (cd "$(dirname "$exe")" && xargs -r realpath -m))
  grep -q '/libc\.a$' < <(printf '%s\n' "${inputs[@]}") || bad "$map shows no libc.a linked"
  from_debian=$(printf '%s\n' "${inputs[@]}" | grep "^$debian" | head -3)
  [ -z "$from_debian" ] || bad "linked with Debian's C library: $(echo $from_debian)"
fi

[ $fail -eq 0 ] && echo "ok: $(basename "$exe")"
exit $fail

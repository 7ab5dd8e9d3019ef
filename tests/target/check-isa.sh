#!/usr/bin/env bash
# Checks that the code built for the board holds only MIPS-I instructions, as
# the board's R3000-class processor runs: the module objects and tarvex's own
# objects (not the C library linked into the test executable).
#   check-isa.sh TARGET-BUILD-DIR MODULE...
# Decoded for the R3000, any later instruction (MIPS-II or MIPS32) shows as a
# bare .word; MIPS-II's ll and sc reuse the opcodes of the coprocessor-0 loads
# and stores, which the board's code never uses, so those count as later too.
set -u
dir=$1
shift
fail=0
objs=()
for m in "$@"; do objs+=("$dir/modules/$m.o"); done
mapfile -t -O ${#objs[@]} objs < <(find "$dir/shell/CMakeFiles/tarvex_obj.dir" -name '*.o' 2>/dev/null | sort)
for o in "${objs[@]}"; do
  [ -f "$o" ] || { echo "SKIP: $o not built (run ./scripts/target build)"; exit 77; }
done
[ ${#objs[@]} -gt $# ] || { echo "SKIP: no tarvex objects under $dir/shell (run ./scripts/target build)"; exit 77; }

for o in "${objs[@]}"; do
  later=$(mips-linux-gnu-objdump -d -m mips:3000 "$o" |
    awk -F'\t' 'NF >= 3 && ($3 ~ /^\.word/ || $3 ~ /^(lwc0|swc0)$/) {print $1 $2 "\t" $3 "\t" $4}' | head -5)
  if [ -n "$later" ]; then
    echo "FAIL: $(basename "$o"): instructions the R3000 does not have:"
    echo "$later"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "ok: ${#objs[@]} objects, MIPS-I only"
exit $fail

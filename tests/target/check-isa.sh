#!/usr/bin/env bash
# Checks that the code built for the board holds only MIPS-I instructions, as
# the board's R3000-class processor runs: the module objects, tarvex's own
# objects, and the whole linked console programs (tarvex, its test copy and
# the simulated board's copy), C library and libgcc included.
#   check-isa.sh TARGET-BUILD-DIR MODULE...
# Decoded for the R3000, most later instructions (MIPS-II or MIPS32) show as a
# bare .word. A few reuse opcodes the R3000 gives to what the board's code
# never uses, so those count as later too: ll and sc are the coprocessor-0
# load and store, pref is the coprocessor-3 load (and MIPS32 has no
# coprocessor-3 store), and eret, wait and the other later coprocessor-0
# operations show as a bare c0 with their number.
set -u
. "$(dirname "$0")/not_built.sh"
dir=$1
shift
fail=0
objs=()
for m in "$@"; do objs+=("$dir/modules/$m.o"); done
mapfile -t -O ${#objs[@]} objs < <(find "$dir/shell/CMakeFiles/tarvex_obj.dir" -name '*.o' 2>/dev/null | sort)
[ ${#objs[@]} -gt $# ] || not_built "tarvex's objects under $dir/shell"
objs+=("$dir/shell/tarvex" "$dir/shell/tarvex_test" "$dir/shell/board_tarvex")
for o in "${objs[@]}"; do
  [ -f "$o" ] || not_built "$o"
done

for o in "${objs[@]}"; do
  if ! code=$(mips-linux-gnu-objdump -d -m mips:3000 "$o"); then
    echo "FAIL: $(basename "$o"): cannot be decoded"
    fail=1
    continue
  fi
  total=$(awk -F'\t' 'NF >= 3' <<<"$code" | wc -l)
  later=$(awk -F'\t' 'NF >= 3 && ($3 ~ /^\.word/ || $3 ~ /^(lwc0|swc0|lwc3|swc3|c0)$/) {print $1 $2 "\t" $3 "\t" $4}' <<<"$code")
  if [ "$total" -eq 0 ]; then
    echo "FAIL: $(basename "$o"): no instructions decoded"
    fail=1
  elif [ -n "$later" ]; then
    echo "FAIL: $(basename "$o"): $(wc -l <<<"$later") of $total instructions are not the R3000's:"
    head -5 <<<"$later"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "ok: ${#objs[@]} objects and programs, MIPS-I only"
exit $fail

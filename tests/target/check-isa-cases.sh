#!/usr/bin/env bash
# Runs check-isa.sh on small assembled objects laid out as the board's build
# lays out what it checks, each case with its expected verdict: the check must
# count every instruction the R3000 lacks, also those that reuse an opcode it
# has, and look at every object and program it names.
#   check-isa-cases.sh
set -u
here=$(dirname "$0")
. "$here/verdict.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# Assembles code (instructions separated by "; ") into OBJECT, as a function
# that returns.
assemble() {
  printf '.set noreorder\n.text\nf:\n%s\njr $ra\nnop\n' "${2//; /$'\n'}" >"$work/t.s"
  mips-linux-gnu-as -march=mips32r2 -EB "$work/t.s" -o "$1"
}

# A build folder where every object and program the check looks at is clean.
clean=$work/clean.o
assemble "$clean" 'addiu $t0,$t1,1; lw $t0,0($a0); sw $t0,4($a0)' || { echo "FAIL: cannot assemble"; exit 1; }
build=$work/build
mkdir -p "$build/modules" "$build/shell/CMakeFiles/tarvex_obj.dir"
places=(modules/brdio.o shell/CMakeFiles/tarvex_obj.dir/tarvex.cpp.o shell/tarvex shell/tarvex_test shell/board_tarvex)
lay_out() {
  for p in "${places[@]}"; do cp "$clean" "$build/$p"; done
}


# name|expected status|what the check must print (the count of later
# instructions; the total holds the assembler's padding)|code in tarvex's object
cases=(
  "MIPS-I code|0|ok: 5 objects and programs, MIPS-I only|addu \$t0,\$t1,\$t2; lw \$t0,0(\$a0); mult \$t0,\$t1"
  "ll, the coprocessor-0 load's opcode|1|tarvex.cpp.o: 1 of |ll \$t0,0(\$a0)"
  "sc, the coprocessor-0 store's opcode|1|tarvex.cpp.o: 1 of |sc \$t0,0(\$a0)"
  "pref, the coprocessor-3 load's opcode|1|tarvex.cpp.o: 1 of |pref 0,0(\$a0)"
  "eret, a later coprocessor-0 operation|1|tarvex.cpp.o: 1 of |eret"
  "sync|1|tarvex.cpp.o: 1 of |sync"
  "a branch-likely|1|tarvex.cpp.o: 1 of |beql \$t0,\$t1,f; nop"
  "a conditional move|1|tarvex.cpp.o: 1 of |movn \$t0,\$t1,\$t2"
  "a trap|1|tarvex.cpp.o: 1 of |teq \$t0,\$t1"
  "a double-word load and store|1|tarvex.cpp.o: 2 of |ldc1 \$f0,0(\$a0); sdc1 \$f0,8(\$a0)"
  "MIPS32 mul and clz|1|tarvex.cpp.o: 2 of |mul \$t0,\$t1,\$t2; clz \$t0,\$t1"
  "cache|1|tarvex.cpp.o: 1 of |cache 0,0(\$a0)"
  "each counted among MIPS-I code|1|tarvex.cpp.o: 3 of |addu \$t0,\$t1,\$t2; ll \$t0,0(\$a0); sc \$t0,0(\$a0); pref 0,0(\$a0)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name want line code <<<"$c"
  lay_out
  if ! assemble "$build/shell/CMakeFiles/tarvex_obj.dir/tarvex.cpp.o" "$code"; then
    echo "FAIL: $name: cannot assemble"
    fail=1
    continue
  fi
  verdict "$name" "$want" "$line" "$here/check-isa.sh" "$build" brdio
done

# Every object and program is looked at: a later instruction in any one of
# them fails the check, naming it.
for p in "${places[@]}"; do
  lay_out
  assemble "$build/$p" 'sc $t0,0($a0)' || { echo "FAIL: cannot assemble"; exit 1; }
  verdict "sc in $p" 1 "FAIL: $(basename "$p"): 1 of " "$here/check-isa.sh" "$build" brdio
done

[ $fail -eq 0 ] && echo "ok: ${#cases[@]} cases, ${#places[@]} places"
exit $fail

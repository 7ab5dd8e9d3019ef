#!/usr/bin/env bash
# Checks one kernel module object built for the board.
#   check-module.sh OBJECT TAG KERNEL-SYMBOLS GLOBAL-SYMBOL...
# The object must be a big-endian 32-bit MIPS relocatable object built the way
# the board's module loader takes it (only section types it knows), referencing
# only the kernel's services and data words (KERNEL-SYMBOLS, one argument of
# names), defining exactly the global symbols given, and carrying the version
# TAG as its only module information (- for none).
set -u
. "$(dirname "$0")/not_built.sh"
obj=$1 tag=$2 kernel_services=$3; shift 3
want_globals=$(printf '%s\n' "$@" | sort)
fail=0
bad() { echo "FAIL: $(basename "$obj"): $*"; fail=1; }

[ -f "$obj" ] || not_built "$obj"

hdr=$(mips-linux-gnu-readelf -h "$obj")
grep -q 'Class:.*ELF32' <<<"$hdr" || bad "not a 32-bit object"
grep -q 'Data:.*big endian' <<<"$hdr" || bad "not big-endian"
grep -q 'Type:.*REL ' <<<"$hdr" || bad "not a relocatable object"
grep -q 'Machine:.*MIPS' <<<"$hdr" || bad "not a MIPS object"
flags=$(grep 'Flags:' <<<"$hdr")
grep -q 'mips1' <<<"$flags" || bad "not built for MIPS-I: $flags"
grep -qE '\bc?pic\b' <<<"$flags" && bad "position-independent or abicalls code: $flags"

# Anything but the kernel's own would be refused by the board's module loader
# or drag in a runtime that the kernel does not have.
[ -n "$kernel_services" ] || { echo "FAIL: no kernel symbols given"; exit 1; }
for s in $(mips-linux-gnu-nm -u "$obj" | awk '{print $2}'); do
  grep -qw -- "$s" <<<"$kernel_services" || bad "undefined symbol that is no kernel service: $s"
done

globals=$(mips-linux-gnu-nm -g --defined-only "$obj" | awk '{print $3}' | sort)
[ "$globals" = "$want_globals" ] || bad "global symbols are [$(echo $globals)], expected [$(echo $want_globals)]"

sections=$(mips-linux-gnu-readelf -S -W "$obj")
# The section types the board's module loader knows; it refuses an object that
# carries any other.
loader_types='NULL PROGBITS NOBITS SYMTAB STRTAB REL MIPS_REGINFO MIPS_DEBUG'
while read -r name type; do
  grep -qw -- "$type" <<<"$loader_types" || bad "section $name of type $type, which the module loader refuses"
done < <(sed -nE 's/^ *\[ *[0-9]+\] *//p' <<<"$sections" | awk '$1 == "NULL" {print "(none)", "NULL"; next} {print $1, $2}')
grep -qE '\.(init_array|ctors|eh_frame|gcc_except_table)\b' <<<"$sections" &&
  bad "global constructors or exception tables present"
grep -qE '\.(sdata|sbss)\b' <<<"$sections" && bad "small-data sections present (built without -G 0)"

modinfo=$(mips-linux-gnu-objcopy -O binary -j .modinfo "$obj" /dev/stdout 2>/dev/null | tr '\0' '\n')
case "$tag" in
  -) [ -z "$modinfo" ] || bad "carries module information it must not: $modinfo" ;;
  *) [ "$modinfo" = "$tag" ] || bad "module information is [$modinfo], expected [$tag]" ;;
esac

# Calls to kernel services must reach the whole address space: long calls load
# the address into a register (jalr), never a 26-bit jal to an outside symbol.
undefined=$(mips-linux-gnu-nm -u "$obj" | awk '{print $2}')
for s in $(mips-linux-gnu-readelf -r -W "$obj" | awk '$3 == "R_MIPS_26" {print $5}' | sort -u); do
  grep -qx -- "$s" <<<"$undefined" && bad "short call to kernel service $s (built without -mlong-calls)"
done

# The kernel finds the fix-up of a faulting access by halving the module's
# exception table: the entries must ascend by the instruction they name, all
# in one code section (whose place the loader alone decides otherwise).
ex_words=()
mapfile -t ex_words < <(mips-linux-gnu-objdump -s -j __ex_table "$obj" 2>/dev/null |
  awk '/^ [0-9a-f]+ / {for (i = 2; i <= 5; i++) if ($i ~ /^[0-9a-f]+$/ && length($i) == 8) print $i}')
prev=-1
for ((i = 0; i < ${#ex_words[@]}; i += 2)); do
  insn=$((16#${ex_words[i]}))
  ((insn > prev)) || bad "exception table out of order: entry $((i / 2)) names 0x${ex_words[i]}, not above the one before"
  prev=$insn
done
ex_sections=$(mips-linux-gnu-readelf -r -W "$obj" |
  awk '/^Relocation section/ {inex = index($0, "__ex_table") > 0; next} inex && NF >= 5 && $1 ~ /^[0-9a-f]+$/ {print $1, $5}' |
  while read -r off sym; do (((16#$off) % 8 == 0)) && echo "$sym"; done | sort -u)
[ "$(grep -c . <<<"$ex_sections")" -le 1 ] || bad "exception table names instructions of several sections: $(echo $ex_sections)"

[ $fail -eq 0 ] && echo "ok: $(basename "$obj")"
exit $fail

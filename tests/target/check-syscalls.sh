#!/usr/bin/env bash
# Lists the system calls a program built for the board can make and checks that
# Linux 2.4 has each one: o32 numbers 4001 to 4235, and a later call only where
# the allow-list below says how its failure on 2.4 is handled.
#   check-syscalls.sh PROGRAM...
# A call's number is the constant loaded into v0 before its syscall
# instruction, in the same function with no call between; a syscall whose
# number cannot be read so (a generic syscall(), a computed number) fails the
# check, as does a program with no syscall at all (nothing was read).
set -u
. "$(dirname "$0")/not_built.sh"
first=4001
last=4235
# Later calls allowed where each function making one also makes the 2.4 call
# it falls back to when 2.4 fails it with ENOSYS: NUMBER -> "FALLBACK why".
declare -A later=(
  [4246]="4001 exit_group, as a thread-aware library ends a process, falls back to exit"
)
fail=0

# One line per syscall instruction: "NUMBER FUNCTION" or "? FUNCTION ADDRESS".
calls() {
  mips-linux-gnu-objdump -d -m mips:3000 "$1" | awk -F'\t' '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); v0 = ""; clobber = 0; next }
    NF < 3 { next }
    {
      op = $3; args = $4; addr = $1; sub(/:$/, "", addr); gsub(/ /, "", addr)
      if (op == "syscall") {
        print (v0 != "" ? v0 " " fn : "? " fn " " addr)
      } else if (args ~ /^v0(,|$)/ && op !~ /^(s[bhw]|sw[lr]|swc[0-3]|sc|b[a-z]*|j[a-z]*|mt[a-z0-9]*|t(eq|ne|ge|geu|lt|ltu)i?|ctc[0-3]|div|divu|mult|multu)$/) {
        v0 = (op == "li" && args ~ /^v0,[0-9]+$/) ? substr(args, 4) : ""
      }
      # A call clobbers v0 once its delay slot has run.
      if (clobber) { v0 = ""; clobber = 0 }
      if (op ~ /^(jal|jalr|bal|bgezal|bltzal)$/) clobber = 1
    }'
}

for prog in "$@"; do
  [ -f "$prog" ] || not_built "$prog"
  name=$(basename "$prog")
  if ! list=$(calls "$prog") || [ -z "$list" ]; then
    echo "FAIL: $name: no system call found (cannot list its calls)"
    fail=1
    continue
  fi
  unread=$(awk '$1 == "?" {print "  in " $2 " at " $3}' <<<"$list")
  if [ -n "$unread" ]; then
    echo "FAIL: $name: system calls whose number cannot be read:"
    echo "$unread"
    fail=1
  fi
  bad=()
  while read -r n fns; do
    if [ "$n" -ge $first ] && [ "$n" -le $last ]; then
      continue
    elif [ -n "${later[$n]:-}" ]; then
      fallback=${later[$n]%% *} missing=()
      for fn in ${fns//,/ }; do
        grep -qx "$fallback $fn" <<<"$list" || missing+=("$fn")
      done
      if [ ${#missing[@]} -gt 0 ]; then
        bad+=("$n (in ${missing[*]}, with no $fallback to fall back to)")
      else
        echo "note: $name: $n (in $fns): ${later[$n]#* }"
      fi
    else
      bad+=("$n (in $fns)")
    fi
  done < <(awk '$1 != "?" && !seen[$0]++ {fns[$1] = fns[$1] (fns[$1] ? "," : "") $2} END {for (n in fns) print n, fns[n]}' <<<"$list" | sort -n)
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL: $name: system calls Linux 2.4 does not have: ${bad[*]}"
    fail=1
  fi
  [ $fail -eq 0 ] && echo "ok: $name calls $(awk '$1 != "?" {print $1}' <<<"$list" | sort -nu | tr '\n' ' ')"
done
exit $fail

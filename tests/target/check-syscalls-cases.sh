#!/usr/bin/env bash
# Runs check-syscalls.sh on small assembled programs, one a case, each with its
# expected verdict: the check must read a call's number where it can, refuse
# what Linux 2.4 lacks, and refuse what it cannot read rather than pass it.
#   check-syscalls-cases.sh
set -u
here=$(dirname "$0")
. "$here/verdict.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# name|expected status|a line the check must print|code of a function f
cases=(
  "a 2.4 call|0|ok: t calls 4004 |li \$v0,4004; syscall"
  "a call 2.4 lacks|1|2.4 does not have: 4283 (in f)|li \$v0,4283; syscall"
  "the number replaced by a register's|1|cannot be read:|li \$v0,4004; move \$v0,\$a0; syscall"
  "a call between the number and the syscall|1|cannot be read:|li \$v0,4004; jal g; nop; syscall"
  "a call through a register between them|1|cannot be read:|li \$v0,4004; jalr \$t9; nop; syscall"
  "a branch-and-link between them|1|cannot be read:|li \$v0,4004; bal g; nop; syscall"
  "a conditional branch-and-link between them|1|cannot be read:|li \$v0,4004; bltzal \$a0,g; nop; syscall"
  "the number in a call's delay slot|1|cannot be read:|jal g; li \$v0,4004; syscall"
  "exit_group falling back to exit|0|exit_group|li \$v0,4246; syscall; li \$v0,4001; syscall"
  "exit_group with no fallback|1|4246 (in f, with no 4001|li \$v0,4246; syscall"
  "exit_group whose fallback is in another function|1|4246 (in f, with no 4001|li \$v0,4246; syscall; jr \$ra; nop; h: li \$v0,4001; syscall"
  "no syscall at all|1|no system call found|li \$v0,4004"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name want line code <<<"$c"
  src=$work/t.s
  printf '.set noreorder\n.text\n.globl f\nf:\n%s\njr $ra\nnop\ng:\njr $ra\nnop\n' "${code//; /$'\n'}" >"$src"
  if ! mips-linux-gnu-as -march=mips1 -EB "$src" -o "$work/t"; then
    echo "FAIL: $name: cannot assemble"
    fail=1
    continue
  fi
  verdict "$name" "$want" "$line" "$here/check-syscalls.sh" "$work/t"
done
[ $fail -eq 0 ] && echo "ok: ${#cases[@]} cases"
exit $fail

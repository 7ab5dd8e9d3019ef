#!/usr/bin/env bash
# Runs the board C library's configuration check on the configuration the
# board's build wrote, as written and with one choice changed a case, each
# with its expected verdict: a choice left off that the library turned on,
# or a set value that is gone, must fail the check, naming the choice.
#   check-libc-config-cases.sh CHECK BOARD_CONFIG FINAL_CONFIG
set -u
. "$(dirname "$0")/not_built.sh"
. "$(dirname "$0")/verdict.sh"
check=$1 board=$2 final=$3
[ -f "$final" ] || not_built "$final (the board's C library made from its source)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# name|expected status|a line the check must print|sed program applied to the configuration
cases=(
  "the configuration as the build wrote it|0||"
  "floats left on|1|configuration lost: # UCLIBC_HAS_FLOATS is not set (the library has UCLIBC_HAS_FLOATS=y)|s/^# UCLIBC_HAS_FLOATS is not set\$/UCLIBC_HAS_FLOATS=y/"
  "shared libraries turned on|1|configuration lost: # HAVE_SHARED is not set (the library has HAVE_SHARED=y)|s/^# HAVE_SHARED is not set\$/HAVE_SHARED=y/"
  "a choice left off that is absent|0||/^# UCLIBC_HAS_FLOATS is not set\$/d"
  "a set value gone|1|configuration lost: HAS_NO_THREADS=y|s/^HAS_NO_THREADS=y\$/# HAS_NO_THREADS is not set/"
  "a set value changed|1|configuration lost: CROSS_COMPILER_PREFIX=\"mips-linux-gnu-\"|s/^CROSS_COMPILER_PREFIX=.*/CROSS_COMPILER_PREFIX=\"mipsel-linux-gnu-\"/"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name want line edit <<<"$c"
  sed -e "$edit" "$final" >"$work/config"
  if [ -n "$edit" ] && cmp -s "$final" "$work/config"; then
    echo "FAIL: $name: the change does not apply to $final"
    fail=1
    continue
  fi
  verdict "$name" "$want" "$line" "$check" "$board" "$work/config"
done
[ $fail -eq 0 ] && echo "ok: ${#cases[@]} cases"
exit $fail

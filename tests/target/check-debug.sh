#!/usr/bin/env bash
# Checks a module object as it ships against its copy with debug information.
#   check-debug.sh OBJECT DEBUG-OBJECT
# The shipped object carries no debug section; the debug copy carries the line
# tables, the types and the call-frame information the debugger and the
# bench's coverage read, and every section that is loaded (code, data,
# exception table) holds the same bytes in both, so what the debugger
# describes is what the board runs.
set -u
. "$(dirname "$0")/not_built.sh"
obj=$1 dbg=$2
fail=0
bad() { echo "FAIL: $(basename "$obj"): $*"; fail=1; }

[ -f "$obj" ] || not_built "$obj"
[ -f "$dbg" ] || not_built "$dbg"

sections() { mips-linux-gnu-readelf -S -W "$1" | sed -nE 's/^ *\[ *[0-9]+\] *//p'; }
shipped=$(sections "$obj")
grep -q '\.debug_' <<<"$shipped" && bad "ships debug sections: $(grep -o '\.debug_[a-z_]*' <<<"$shipped" | sort -u | xargs)"
debug=$(sections "$dbg")
for s in .debug_info .debug_line .debug_frame .debug_abbrev; do
  grep -qw -- "$s" <<<"$debug" || bad "its debug copy has no $s"
done

# Allocated sections: the flags column holds an A.
loaded() { awk '$1 != "NULL" && $(NF - 3) ~ /A/ {print $1}' <<<"$1" | sort; }
[ "$(loaded "$shipped")" = "$(loaded "$debug")" ] ||
  bad "loaded sections differ: [$(loaded "$shipped" | xargs)] shipped, [$(loaded "$debug" | xargs)] in the debug copy"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in $(loaded "$shipped"); do
  mips-linux-gnu-objcopy -O binary -j "$s" "$obj" "$tmp/a" 2>/dev/null
  mips-linux-gnu-objcopy -O binary -j "$s" "$dbg" "$tmp/b" 2>/dev/null
  cmp -s "$tmp/a" "$tmp/b" || bad "section $s differs from its debug copy's"
done
# The relocations of the code decide what it calls and reads: the same in both.
rels() { mips-linux-gnu-readelf -r -W "$1" | awk '/^Relocation section/ {on = index($0, ".debug") == 0; print on ? $3 : ""; next} on && NF >= 5 {print $1, $3, $5}'; }
[ "$(rels "$obj")" = "$(rels "$dbg")" ] || bad "relocations of the loaded sections differ from its debug copy's"

[ $fail -eq 0 ] && echo "ok: $(basename "$obj") and its debug copy"
exit $fail

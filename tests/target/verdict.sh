# Sourced by the checks' tables of cases. Runs a check on one case and holds
# it to the verdict expected: its status, and a line it must print (any text
# within one of its lines; "" for no output at all). A case that differs is
# said, with what the check printed, and sets fail=1.
#   verdict NAME STATUS LINE CHECK [ARG...]
verdict() {
  local name=$1 want=$2 line=$3 out got
  shift 3
  out=$("$@")
  got=$?
  if [ "$got" != "$want" ] || { [ -n "$line" ] && ! grep -qF -- "$line" <<<"$out"; } ||
    { [ -z "$line" ] && [ -n "$out" ]; }; then
    echo "FAIL: $name: status $got (expected $want), said:"
    echo "$out"
    fail=1
  fi
}

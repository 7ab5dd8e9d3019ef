#!/usr/bin/env bash
# What --coverage costs: a suite of the example and test scripts on the MIPS
# flavour, one board at a time, timed without and with a coverage count,
# alternately, RUNS times each. Prints the median, the fastest and the
# slowest of each and the ratio of the medians.
#
#   coverage_cost.sh BOARD RUNS SCRIPT...
set -euo pipefail
board=$1 runs=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # prints the seconds one suite took
  local start end
  start=$(date +%s.%N)
  "$board" --mips -j 1 --out "$work/out" "$@" --script "${scripts[@]}" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}' 
}

scripts=("$@")
without=() with=()
for ((i = 0; i < runs; i++)); do
  without+=("$(run)")
  with+=("$(run --coverage "$work/c.info")")
done
[ -s "$work/c.info" ] || { echo "coverage_cost: no report was written" >&2; exit 1; }

stats() {  # median min max of the arguments
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%.3f %.3f %.3f", v[int((NR + 1) / 2)], v[1], v[NR]}'
}
read -r wm wl wh <<<"$(stats "${without[@]}")"
read -r cm cl ch <<<"$(stats "${with[@]}")"
printf 'suite of %d scripts, %d runs each (seconds: median, fastest, slowest)\n' "${#scripts[@]}" "$runs"
printf '  without --coverage  %s  %s  %s\n' "$wm" "$wl" "$wh"
printf '  with --coverage     %s  %s  %s\n' "$cm" "$cl" "$ch"
awk -v c="$cm" -v w="$wm" 'BEGIN {printf "  ratio of medians    %.2f\n", c / w}' 

#!/bin/sh
# Host instructions per brdio poll: callgrind counts two runs of the benchmark
# with brdio alone, and the difference is divided by the difference in polls,
# so loading and start-up drop out.
#   instructions.sh BENCH [host|mips]
# On the MIPS flavour the count includes the emulator's generated code, which
# callgrind follows as self-modifying code.
set -eu
bench=$1
flavour=${2:-host}
few=1000
many=21000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {
    valgrind --tool=callgrind --smc-check=all-non-file --callgrind-out-file="$out/cg.$1" \
        "$bench" --flavour "$flavour" --polls "$1" >/dev/null 2>&1
    sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out/cg.$1"
}
a=$(count $few)
b=$(count $many)
echo "host instructions per brdio poll ($flavour objects): $(( (b - a) / (many - few) )) (callgrind, $((many - few)) polls)"

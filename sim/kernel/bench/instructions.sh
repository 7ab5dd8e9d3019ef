#!/bin/sh
# Host instructions per brdio poll: callgrind counts two runs of the benchmark
# with brdio alone, and the difference is divided by the difference in polls,
# so loading and start-up drop out.
set -eu
bench=$1
few=1000
many=101000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {
    valgrind --tool=callgrind --callgrind-out-file="$out/cg.$1" "$bench" --polls "$1" >/dev/null 2>&1
    sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out/cg.$1"
}
a=$(count $few)
b=$(count $many)
echo "host instructions per brdio poll: $(( (b - a) / (many - few) )) (callgrind, $((many - few)) polls)"

#!/usr/bin/env bash
# A short fuzzing run, for the tests: <fuzzer> <harness folder> <seconds> [args]
# The fuzzer starts from a copy of the seed corpus and the reproducers, so the
# kept corpus is not changed. Exit 77 (skipped) when the fuzzer is not built.
set -euo pipefail
fuzzer=$1 dir=$2 seconds=$3
shift 3
if [ ! -x "$fuzzer" ]; then
  echo "no fuzzer at $fuzzer (build it with: cmake --preset fuzz && cmake --build --preset fuzz --target fuzzers)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
cp "$dir"/corpus/* "$work/corpus/"
find "$dir/regressions" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$work/corpus/" \;
# A fault leaves its reproducer in the artifacts folder; it is printed so that
# it can be kept among the regressions.
if ! "$fuzzer" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
     -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"; then
  for f in "$work"/artifacts/*; do
    [ -f "$f" ] && { echo "reproducer $f:"; od -A x -t x1z "$f" | head -40; }
  done
  exit 1
fi

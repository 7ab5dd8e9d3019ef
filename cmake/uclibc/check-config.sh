#!/usr/bin/env bash
# Checks that every choice of the board's configuration survived the
# library's configuration step, reading the configuration as that step writes
# it: a set value as `NAME=value`, a choice left off as `# NAME is not set`
# (or no line at all, when what it depends on is off). A set value must be
# there as written; a choice left off must not be set to anything.
#   check-config.sh BOARD_CONFIG FINAL_CONFIG
# Prints one line for each choice lost; status 1 when any was.
set -u
board=$1 final=$2
[ -r "$final" ] || { echo "configuration lost: cannot read $final"; exit 1; }
lost=0
while IFS= read -r line; do
  case "$line" in
    [A-Z]*=*)
      grep -qxF -- "$line" "$final" || { echo "configuration lost: $line"; lost=1; } ;;
    "# "[A-Z]*" is not set")
      name=${line#\# }
      name=${name%% *}
      if set=$(grep -m1 "^$name=" "$final"); then
        echo "configuration lost: $line (the library has $set)"
        lost=1
      fi ;;
  esac
done <"$board"
exit $lost

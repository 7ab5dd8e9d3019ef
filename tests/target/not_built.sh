# Sourced by the checks of the board's build. A check whose input was not
# built skips (status 77) on a developer's machine, where the board's build is
# optional; with CI set it fails, so a CI machine missing that build cannot pass.
not_built() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: $1 not built, and CI is set (run ./scripts/target build)"
    exit 1
  fi
  echo "SKIP: $1 not built (run ./scripts/target build)"
  exit 77
}

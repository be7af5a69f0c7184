#!/usr/bin/env bash
# Sets up this machine with the test tools too (scripts/setup.sh --tests), then runs two halves,
# each whatever the other gave: builds everything and runs every test (the first CTest summary),
# and builds the unit tests once more with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them (the second). A half whose build fails runs no tests of its own; the other half still
# runs. At the end both halves' outcomes are printed again, with the tests that failed; the exit
# status is 0 only when both passed.
# shellcheck disable=SC2034  # the halves' command arrays are read by `half` through their names
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh --tests

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
outcomes=()
failed=0

# half NAME CONFIGURE BUILD TEST: runs the three commands (arrays named by their names) in turn,
# the test run's output also kept for the recap; notes how the half ended.
half() {
  local name="$1" status=0
  local -n configure="$2" build="$3" run="$4"
  echo "== $name"
  if ! "${configure[@]}" || ! "${build[@]}"; then
    outcomes+=("$name: the build failed, no tests ran")
    failed=1
    return
  fi
  "${run[@]}" 2>&1 | tee "$logs/$name.log" || status=$?
  local summary
  summary="$(grep -E '^[0-9]+% tests passed' "$logs/$name.log" || true)"
  if [[ "$status" == 0 ]]; then
    outcomes+=("$name: ${summary:-passed}")
  else
    failed=1
    outcomes+=("$name: ${summary:-the test run ended with status $status}")
    # The failed tests as CTest listed them.
    outcomes+=("$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' \
      "$logs/$name.log" | grep -v '^Errors while running CTest' || true)")
  fi
}

jobs="$(nproc)"
# Window tests need a display and a session bus of their own; both end with the run.
default_configure=(cmake --preset default)
default_build=(cmake --build --preset default -j "$jobs")
default_run=(xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  ctest --preset default -j "$jobs")
half "all tests" default_configure default_build default_run

# Only the unit tests, unoptimised (the sanitizers find the same faults, the build is faster).
sanitize_configure=(cmake --preset sanitize)
sanitize_build=(cmake --build --preset sanitize -j "$jobs")
sanitize_run=(xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 ctest --preset sanitize -j "$jobs")
half "sanitized unit tests" sanitize_configure sanitize_build sanitize_run

echo
echo "== Summary"
for line in "${outcomes[@]}"; do [[ -z "$line" ]] || echo "$line"; done
exit "$failed"

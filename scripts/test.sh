#!/usr/bin/env bash
# Sets up this machine with the test tools too (scripts/setup.sh --tests), builds everything and
# runs every test (one CTest summary at the end), then builds the unit tests once more with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them (a second summary).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh --tests
cmake --preset default
cmake --build --preset default -j "$(nproc)"
# Window tests need a display and a session bus of their own; both end with the run.
xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  ctest --preset default -j "$(nproc)"

# Only the unit tests, unoptimised (the sanitizers find the same faults, the build is faster).
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$(nproc)"
xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 ctest --preset sanitize -j "$(nproc)"

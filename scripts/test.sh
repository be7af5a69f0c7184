#!/usr/bin/env bash
# Sets up this machine, builds everything and runs every test (one CTest summary at the end).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
# Window tests need a display and a session bus of their own; both end with the run.
xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  ctest --preset default -j "$(nproc)"

#!/usr/bin/env bash
# Sets up this machine, builds the app and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target tessellon-desktop
exec ./build/src/tessellon-desktop "$@"

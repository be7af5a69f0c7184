#!/usr/bin/env bash
# Sets up this machine, builds the app and starts it (scripts/run_built.sh): against the
# installed tool when there is one, else against the stand-in tool and its stand-in local service.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target tessellon-desktop tessellon-standin
exec bash scripts/run_built.sh "$@"

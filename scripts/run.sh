#!/usr/bin/env bash
# Sets up this machine, builds the app and starts it. When no tessellon tool is installed (no
# managed copy under the tool's home, no TESSELLON_DESKTOP_CLI) and no bundled copy sits beside
# the build, the app runs against the stand-in tool and its stand-in local service instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target tessellon-desktop

app=./build/src/tessellon-desktop
tool_home="${TESSELLON_HOME:-${HOME:+$HOME/.tessellon}}"
if [[ -n "${TESSELLON_DESKTOP_CLI:-}" ]] ||
  [[ -n "$tool_home" && -x "$tool_home/current/tessellon" ]] ||
  [[ -f "${TESSELLON_DESKTOP_RESOURCES:-build/share/tessellon-desktop}/cli/seed.json" ]]; then
  exec "$app" "$@"
fi

echo "No tessellon tool is installed: running against the stand-in tool (tests/fixtures)." >&2
cmake --build --preset default -j "$(nproc)" --target tessellon-standin
TESSELLON_STANDIN_SCENARIO="$(bash scripts/standin_scenario.sh build/standin-run)"
TESSELLON_DESKTOP_CLI="$here/build/tests/fixtures/tessellon-standin"
export TESSELLON_STANDIN_SCENARIO TESSELLON_DESKTOP_CLI

# The stand-in service outlives the tool run that started it; stop it when the app ends.
stop_service() {
  local pid
  pid="$(sed -n 's/.*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' build/standin-run/service.json \
    2>/dev/null || true)"
  # Only the service of this run: its environment names this run's scenario.
  if [[ -n "$pid" ]] && tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null |
    grep -qxF "TESSELLON_STANDIN_SCENARIO=$TESSELLON_STANDIN_SCENARIO"; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -f build/standin-run/service.json
}
trap stop_service EXIT
status=0
"$app" "$@" || status=$?
exit "$status"

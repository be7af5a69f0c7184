#!/usr/bin/env bash
# Writes a scenario for the stand-in tool (tests/fixtures/README.md) under which the app boots to
# the stand-in local service's workbench: DIR/scenario.json, with the service's state in
# DIR/service.json. The service ends by itself after LIFETIME_MS (default one hour).
#   scripts/standin_scenario.sh DIR [LIFETIME_MS]
set -euo pipefail
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
lifetime="${2:-3600000}"
cat >"$dir/scenario.json" <<JSON
{
  "verbs": {
    "desktop hello": {"service_hello": {"state": "$dir/service.json", "hello": {
      "protocol": {"current": 1, "supports": [1]},
      "cli": {"version": "1.0.0", "installMethod": "native", "releaseChannel": "stable",
              "executable": "tessellon-standin", "node": "20.0.0", "platform": "linux-x64"},
      "paths": {"home": "$dir", "logs": "$dir/logs"},
      "daemon": {"running": false},
      "account": {"signedIn": false},
      "endpoints": {"appUrl": "https://app.tessellon.invalid/", "apiUrl": "https://api.tessellon.invalid",
                    "workspaceUrl": "https://crew.tessellon.invalid"},
      "preferences": {},
      "telemetry": {"enabled": false, "source": "user"}}}},
    "daemon start": {"start_service": {"state": "$dir/service.json", "version": "1.0.0",
                                       "lifetime_ms": $lifetime}},
    "desktop register": {"stdout": {"registered": true, "path": "$dir/desktop.json",
      "registration": {"protocol": 1, "appPath": "app", "version": "0.0.0",
                       "registeredAt": "2026-01-01T00:00:00Z"}}},
    "whoami": {"stdout": {"signedIn": false}},
    "*": {"stderr": "the stand-in tool has no answer for this\n", "exit": 2}
  }
}
JSON
echo "$dir/scenario.json"

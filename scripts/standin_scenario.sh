#!/usr/bin/env bash
# Writes a scenario for the stand-in tool (tests/fixtures/README.md) that answers every verb
# ordinary use of the app reaches, so the app can be clicked through without the real tool:
# boot to the stand-in local service's workbench, open and set up a folder, sign in and out
# (one organisation), the agents list, the update check, a quiet notifications stream, the
# hosted workspace's link, usage data (off until Settings turns it on; the usage events handed
# over are taken while it is on) and stopping the service. DIR/scenario.json holds it; DIR keeps the
# service's state (service.json) and what the stand-in remembers between runs (signed-in,
# set-up). The service ends by itself after LIFETIME_MS (default one hour); its workbench page
# names MACHINE (default "this machine").
# The hello starts a stand-in hosted app for the app that asks (state in DIR/hosted.json), whose
# address is the hello's appUrl; the web link leads to its workspace page. It ends with that app.
# The inbox stream raises one alert each time DIR/raise-alert is made (it takes the file away
# again), going through the six kinds of alert in turn.
#   scripts/standin_scenario.sh DIR [LIFETIME_MS [MACHINE]]
set -euo pipefail
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
lifetime="${2:-3600000}"
machine="${3:-this machine}"
# Each run starts signed out, with no folder set up, usage data off, and no alert asked for.
rm -f "$dir/signed-in" "$dir/set-up" "$dir/usage-data-on" "$dir/raise-alert"

# The inbox entries, one per kind, as `desktop notifications --json` streams them.
alerts=(
  '"kind": "plan.ready", "label": {"ref": "TES-1", "title": "Tidy the stand-in"}, "actor": {"harness": "claude-code"}'
  '"kind": "interview.round", "label": {"title": "Questions about the stand-in"}, "actor": {"harness": "codex"}, "detail": {"questions": 2}'
  '"kind": "interview.agreement", "label": {"ref": "TES-2", "title": "Agree on the stand-in"}, "actor": {"harness": "gemini"}'
  '"kind": "build.check-in", "label": {"title": "Build the stand-in"}, "actor": {"harness": "aider"}, "detail": {"checkInKind": "question"}'
  '"kind": "session.mentioned", "label": {"ref": "TES-3", "title": "Stand-in notes"}, "actor": {"name": "Ada"}'
  '"kind": "session.assigned", "label": {"title": "Review the stand-in"}, "actor": {}, "detail": {"handedOff": true, "by": "Grace"}'
)
alert_lines=""
for round in 1 2 3 4; do
  for i in "${!alerts[@]}"; do
    n=$(((round - 1) * ${#alerts[@]} + i + 1))
    alert_lines+="${alert_lines:+,
      }{\"after_file\": \"$dir/raise-alert\", \"remove_file\": \"$dir/raise-alert\",
       \"text\": {\"type\": \"notification.created\", \"projectId\": \"standin-project\", \"unread\": $n,
                \"notification\": {\"id\": \"standin-alert-$n\", ${alerts[$i]}}}}"
  done
done
# The stand-in tool keeps no logs of its own: the logs folder it names is the app's, so
# Help › Show Logs opens the folder the app really logs into.
logs="${XDG_DATA_HOME:-${HOME:?}/.local/share}/org.tessellon.desktop/logs"
account='{"email": "you@tessellon.invalid", "name": "You"}'
team="Stand-in Team"
organisation="{\"id\": \"standin-team\", \"name\": \"$team\"}"
# The hello, with usage data on (true) or off (false).
hello() {
  cat <<JSON
{"service_hello": {"state": "$dir/service.json",
    "hosted": {"state": "$dir/hosted.json", "organisation": "$team", "lifetime_ms": $lifetime},
    "hello": {
      "protocol": {"current": 1, "supports": [1]},
      "cli": {"version": "1.0.0", "installMethod": "native", "releaseChannel": "stable",
              "executable": "tessellon-standin", "node": "20.0.0", "platform": "linux-x64"},
      "paths": {"home": "$dir", "logs": "$logs"},
      "daemon": {"running": false},
      "account": {"signedIn": false},
      "endpoints": {"appUrl": "https://app.tessellon.invalid/", "apiUrl": "https://api.tessellon.invalid",
                    "workspaceUrl": "https://crew.tessellon.invalid"},
      "preferences": {},
      "telemetry": {"enabled": $1, "source": "user"}}}}
JSON
}
cat >"$dir/scenario.json" <<JSON
{
  "verbs": {
    "desktop hello": {"if_file": "$dir/usage-data-on", "then": $(hello true), "else": $(hello false)},
    "daemon start": {"start_service": {"state": "$dir/service.json", "version": "1.0.0",
                                       "lifetime_ms": $lifetime, "machine": "$machine"}},
    "daemon stop": {"service_control": {"state": "$dir/service.json", "do": "stop"}},
    "desktop register": {"stdout": {"registered": true, "path": "$dir/desktop.json",
      "registration": {"protocol": 1, "appPath": "app", "version": "0.0.0",
                       "registeredAt": "2026-01-01T00:00:00Z"}}},
    "desktop open-with": {"stdout": {"ok": true}},
    "whoami": {"if_file": "$dir/signed-in",
      "then": {"stdout": {"signedIn": true, "account": $account, "organization": $organisation,
                          "signIns": [{"account": $account, "organization": $organisation}]}},
      "else": {"stdout": {"signedIn": false}}},
    "login": {"lines": [
      {"text": {"type": "authorize-url", "url": "https://app.tessellon.invalid/authorize"}},
      {"text": {"type": "waiting"}},
      {"text": {"type": "signed-in", "account": $account, "organization": $organisation},
       "delay_ms": 1500, "create_file": "$dir/signed-in"}]},
    "logout": {"remove_file": "$dir/signed-in", "stdout": {"signedOut": true, "remoteRevoked": true}},
    "projects add": {"if_file": "$dir/set-up",
      "then": {"stdout": {"id": "standin-project", "name": "Stand-in project", "directory": "$dir"}},
      "else": {"stdout": {"error": {"code": "PROJECT_NOT_INITIALIZED",
                                    "message": "That folder is not set up for Tessellon yet."}},
               "exit": 1}},
    "init": {"create_file": "$dir/set-up"},
    "desktop agents": {"stdout": {"daemonVersion": "1.0.0", "running": [], "terminals": 0}},
    "desktop agents stop": {"stdout": {"stopped": [], "failed": []}},
    "update --check --json": {"stdout": {"current": "1.0.0", "latest": "1.0.0", "available": false,
      "installMethod": "native", "releaseChannel": "stable", "belowMinSupported": false}},
    "desktop notifications": {"lines": [
      $alert_lines], "hang": true},
    "desktop web-link": {"web_link": {"state": "$dir/hosted.json"}},
    "self status": {"stdout": {"installed": true, "installMethod": "native", "version": "1.0.0",
      "releaseChannel": "stable", "home": "$dir", "current": "1.0.0", "versions": ["1.0.0"],
      "onPath": [], "shadowed": false}},
    "desktop track": {"if_file": "$dir/usage-data-on",
      "then": {"read_stdin": true, "track_events": true},
      "else": {"read_stdin": true, "stdout": {"accepted": 0, "rejected": 0, "disabled": true}}},
    "telemetry enable": {"create_file": "$dir/usage-data-on",
                         "stdout": {"enabled": true, "source": "user"}},
    "telemetry disable": {"remove_file": "$dir/usage-data-on",
                          "stdout": {"enabled": false, "source": "user"}},
    "*": {"stderr": "the stand-in tool has no answer for this\n", "exit": 2}
  }
}
JSON
echo "$dir/scenario.json"

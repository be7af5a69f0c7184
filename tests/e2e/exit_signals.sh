#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end the app as Quit does: through its exit work ("app.quit" reaches
# the tool, the local service is stopped as the setting asks) and with exit code 0. Another
# signal while the exit work waits on the tool ends the app at once.
#   exit_signals.sh APP STANDIN_TOOL
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
standin="$2"
work="$(mktemp -d)"
pid=""

service_pid() {
  sed -n 's/.*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$work/service.json" 2>/dev/null || true
}
stop_run() {
  if [[ -n "$pid" ]]; then
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  fi
  # What the run left: the stand-in service, and after an app ended by a second signal the tool
  # run it was waiting for (each tool run has a session of its own, out of the group's reach).
  local left
  left="$(processes_with_env "TESSELLON_STANDIN_SCENARIO=$work/scenario.json")"
  # shellcheck disable=SC2086
  [[ -z "$left" ]] || kill -TERM $left 2>/dev/null || true
  rm -f "$work/service.json"
}
cleanup() {
  stop_run
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$1"
  echo "--- app log"
  cat "$work/app.log" || true
  echo "--- tool runs"
  cat "$work/record.jsonl" 2>/dev/null || true
  exit 1
}

# STOP_ANSWER: the answer of `daemon stop`.
write_scenario() {
  cat >"$work/scenario.json" <<JSON
{"record": "$work/record.jsonl",
 "verbs": {
  "desktop hello": {"service_hello": {"state": "$work/service.json", "hello": {
    "protocol": {"current": 1, "supports": [1]},
    "cli": {"version": "1.0.0", "installMethod": "native", "releaseChannel": "stable",
            "executable": "tessellon-standin", "node": "20.0.0", "platform": "linux-x64"},
    "paths": {"home": "$work", "logs": "$work/logs"}, "daemon": {"running": false},
    "account": {"signedIn": false},
    "endpoints": {"appUrl": "https://app.tessellon.invalid/", "apiUrl": "https://api.tessellon.invalid",
                  "workspaceUrl": "https://crew.tessellon.invalid"},
    "preferences": {},
    "telemetry": {"enabled": true, "source": "user"}}}},
  "daemon start": {"start_service": {"state": "$work/service.json", "version": "1.0.0",
                                     "lifetime_ms": 60000}},
  "daemon stop": $1,
  "desktop register": {"stdout": {"registered": true, "path": "$work/desktop.json",
    "registration": {"protocol": 1, "appPath": "app", "version": "0.0.0",
                     "registeredAt": "2026-01-01T00:00:00Z"}}},
  "whoami": {"stdout": {"signedIn": false}},
  "desktop track": {"read_stdin": true, "stdout": {"accepted": 1, "rejected": 0}},
  "*": {"stderr": "no such verb\n", "exit": 2}}}
JSON
}

# Starts the app past its first run, with the local service stopped at quit, and waits for the
# workbench.
start_app() {
  rm -rf "$work/config" "$work/data" "$work/cache" "$work/record.jsonl" "$work/app.log"
  mkdir -p "$work/config/org.tessellon.desktop" "$work/home"
  echo '{"firstRunDone": true, "pathSetupChoice": "skip", "stopServiceOnQuit": true}' \
    >"$work/config/org.tessellon.desktop/settings.json"
  # setsid: the app leads a process group of its own, so its children can be stopped with it.
  # SIGINT at its default action: a script's background command starts with it ignored, and the
  # app keeps a signal ignored that it was started with.
  env --default-signal=INT HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" TESSELLON_HOME="$work/tool-home" \
    SHELL=/bin/sh TESSELLON_DESKTOP_CLI="$standin" \
    TESSELLON_STANDIN_SCENARIO="$work/scenario.json" setsid "$app" >"$work/app.log" 2>&1 &
  pid=$!
  wait_for_log "$work/app.log" "$pid" "main finished loading This machine.s workbench" 60
}

# Waits at most SECONDS for the app to end and sets `status` to its exit status (empty while it
# still runs). `pid` stays, for the process group's stragglers.
wait_end() {
  status=""
  for _ in $(seq 1 $(($1 * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      set +e
      wait "$pid"
      status=$?
      set -e
      return
    fi
    sleep 0.1
  done
}

write_scenario "{\"service_control\": {\"state\": \"$work/service.json\", \"do\": \"stop\"}}"
for signal in TERM INT HUP; do
  start_app
  service="$(service_pid)"
  kill "-$signal" "$pid"
  wait_end 30
  [[ -n "$status" ]] || fail "SIG$signal: the app did not end"
  [[ "$status" == 0 ]] || fail "SIG$signal: the app ended with $status"
  grep -qF "ending on SIG$signal" "$work/app.log" || fail "SIG$signal: no line about the signal"
  grep -F '"verb":"desktop track"' "$work/record.jsonl" | grep -qF 'app.quit' ||
    fail "SIG$signal: app.quit never reached the tool"
  grep -qF '"verb":"daemon stop"' "$work/record.jsonl" ||
    fail "SIG$signal: the local service was not stopped"
  ! kill -0 "$service" 2>/dev/null || fail "SIG$signal: the local service still runs"
  stop_run
done

# `daemon stop` hangs: the exit work would wait 10 s for it; a second signal ends the app at once.
write_scenario '{"hang": true}'
start_app
kill -TERM "$pid"
for _ in $(seq 1 100); do
  grep -qF '"verb":"daemon stop"' "$work/record.jsonl" 2>/dev/null && break
  sleep 0.1
done
grep -qF '"verb":"daemon stop"' "$work/record.jsonl" || fail "the exit work never stopped the service"
kill -TERM "$pid"
wait_end 3
[[ -n "$status" ]] || fail "a second SIGTERM did not end the app at once"
[[ "$status" == 143 ]] || fail "after a second SIGTERM the app ended with $status, not by the signal"
stop_run
echo "ok"

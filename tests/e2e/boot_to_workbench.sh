#!/usr/bin/env bash
# The real app boots from a fresh home folder against the stand-in tool: `main` shows the
# starting page, the tool is adopted, the stand-in local service starts and `main` finishes
# loading that service's workbench. Every process the run started is gone when it ends.
#   boot_to_workbench.sh APP STANDIN_TOOL SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
standin="$2"
source_dir="$3"
work="$(mktemp -d)"
log="$work/app.log"
app_pid=""

# Every process the app starts inherits the scenario's path (its web processes, the tool runs and
# the stand-in service, which the tool detaches into a session of its own); this script itself
# does not carry it, so the path finds exactly the run's processes.
scenario="$(bash "$source_dir/scripts/standin_scenario.sh" "$work/standin" 120000)"

service_pid() {
  sed -n 's/.*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$work/standin/service.json" 2>/dev/null || true
}

stop_all() {
  if [[ -n "$app_pid" ]]; then
    kill -TERM -- "-$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  fi
  stop_standin_service "$work/standin" "$scenario"
  end_leftovers "TESSELLON_STANDIN_SCENARIO=$scenario"
}

cleanup() {
  stop_all || true
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
past_first_run "$home"

# setsid: the app leads a process group of its own, so its children can be stopped with it.
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u TESSELLON_HOME \
  HOME="$home" SHELL=/bin/sh TESSELLON_DESKTOP_CLI="$standin" TESSELLON_STANDIN_SCENARIO="$scenario" \
  setsid "$app" >"$log" 2>&1 &
app_pid=$!

wait_for() {
  wait_for_log "$log" "$app_pid" "$1" 90
}

wait_for "showing the starting page"
wait_for "tessellon 1\.0\.0 \(Native, protocol 1\)"
wait_for "local service 1\.0\.0 at http://127\.0\.0\.1:[0-9]+/ "
wait_for "main finished loading This machine's workbench at "

origin="$(sed -n 's/.*local service 1\.0\.0 at \(http:[^ ]*\) .*/\1/p' "$log" | head -n 1)"
loaded="$(sed -n "s/.*main finished loading This machine's workbench at \([^ ]*\).*/\1/p" "$log" | head -n 1)"
[[ -n "$origin" && "$origin" == "$loaded" ]] ||
  fail "main loaded $loaded, not the stand-in service at $origin"
pid="$(service_pid)"
[[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || fail "the stand-in service does not run"
# The order: the starting page before the adoption, the adoption before the workbench.
starting_at="$(grep -n "showing the starting page" "$log" | head -n 1 | cut -d: -f1)"
adopted_at="$(grep -nE "tessellon 1\.0\.0 \(Native, protocol 1\)" "$log" | head -n 1 | cut -d: -f1)"
loaded_at="$(grep -n "main finished loading This machine's workbench" "$log" | head -n 1 | cut -d: -f1)"
((starting_at < adopted_at && adopted_at < loaded_at)) || fail "the log lines came out of order"

stop_all || fail "processes of the run were still there after it: killed them"
[[ -n "${BOOT_E2E_SHOW_LOG:-}" ]] && cat "$log"
echo "ok"

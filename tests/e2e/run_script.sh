#!/usr/bin/env bash
# scripts/run_built.sh (what run.sh starts once it has built) with the stand-in tool: it passes
# the app's exit status through (0 when main is closed; 130 after Ctrl+C, which reaches the app
# and the script alike), prints nothing of its own beyond its first line, and the stand-in
# service is gone after it; the app logs no warning. A second run while the app runs hands its link
# over, says only that, and leaves the first run's stand-in service and state alone. Signed in,
# the hosted workspace opens in main from the stand-in's web link, and the workbench comes back.
#   run_script.sh BUILD_DIR SOURCE_DIR CLOSE_WINDOW
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
build="$(realpath "$1")"
source_dir="$(realpath "$2")"
close_window="$(realpath "$3")"
work="$(mktemp -d)"
pid=""
log="$work/out.log"
cleanup() {
  if [[ -n "$pid" ]]; then kill -KILL -- "-$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  stop_standin_service "$work/run" "$work/run/scenario.json"
  end_leftovers "TESSELLON_STANDIN_SCENARIO=$work/run/scenario.json" || true
  rm -rf "$work"
}
trap cleanup EXIT
past_first_run "$work/home"

# The test's environment for a command (a prefix, not a function: a function started in the
# background would be a subshell of its own, not the command's process).
run_env=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME
  -u TESSELLON_DESKTOP_CLI -u TESSELLON_DESKTOP_SSH -u NO_AT_BRIDGE HOME="$work/home" SHELL=/bin/sh
  TESSELLON_HOME="$work/tool-home" TESSELLON_BUILD_DIR="$build" TESSELLON_STANDIN_RUN="$work/run")
# The pid that a stand-in state file in the run's folder names (service.json, hosted.json), or
# nothing.
state_pid() {
  sed -n 's/.*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$work/run/$1" 2>/dev/null || true
}
# Starts the script as a terminal would: in a process group of its own (the pid is the group's),
# with SIGINT not ignored (a background command of a script starts with it ignored); waits for the
# workbench (or for the log line PATTERN).
#   start [PATTERN]
start() {
  : >"$log"
  "${run_env[@]}" python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' bash "$source_dir/scripts/run_built.sh" >"$log" 2>&1 &
  pid=$!
  wait_for_log "$log" "$pid" "${1:-main finished loading This machine.s workbench}" 60
}
# hand LINK: a second run, as `./scripts/run.sh LINK` in another terminal, hands LINK to the
# running app and says only that.
hand() {
  local out status
  set +e
  out="$("${run_env[@]}" timeout 60 bash "$source_dir/scripts/run_built.sh" "$1" 2>&1)"
  status=$?
  set -e
  [[ "$status" == 0 ]] || fail "the second run with $1 ended with $status: $out"
  [[ "$out" == "Handed to the running Tessellon: $1" ]] ||
    fail "the second run with $1 printed more than the hand-over: $out"
}
# How many times main finished loading This machine's workbench so far.
workbench_loads() {
  grep -c "main finished loading This machine.s workbench" "$log" || true
}
# wait_for_workbench_load N: waits until main has loaded the workbench more than N times.
wait_for_workbench_load() {
  for _ in $(seq 1 300); do
    (($(workbench_loads) > $1)) && return 0
    sleep 0.1
  done
  fail "main did not load the workbench again"
}
# Waits for the script to end; sets `status`.
wait_end() {
  status=""
  for _ in $(seq 1 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      set +e
      wait "$pid"
      status=$?
      set -e
      pid=""
      return
    fi
    sleep 0.1
  done
  fail "run_built.sh did not end"
}
# The script says one line of its own, first; the rest is the app's log (its lines start with the
# date) and GLib's or WebKit's own messages, none naming the script or /proc.
check_quiet() {
  [[ "$(head -n 1 "$log")" == "No tessellon tool is installed: running against the stand-in tool (tests/fixtures)." ]] ||
    fail "$1: the first line is not the stand-in notice"
  if grep -nE 'run_built\.sh|/proc/' "$log"; then fail "$1: the script printed the lines above"; fi
  # Nothing in ordinary use with the stand-ins reads like a fault.
  if grep -nE '^[0-9T:.-]+Z (warning|error|critical) ' "$log"; then
    fail "$1: the app logged the warnings above"
  fi
  local service hosted
  service="$(state_pid service.json)"
  [[ -z "$service" ]] || ! kill -0 "$service" 2>/dev/null || fail "$1: the stand-in service still runs"
  # The stand-in hosted app ends with the app it was started for.
  hosted="$(state_pid hosted.json)"
  for _ in $(seq 1 100); do
    [[ -z "$hosted" ]] || ! kill -0 "$hosted" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$1: the stand-in hosted app outlived the app"
}

# A normal quit: main closed.
start
"$close_window" Tessellon || fail "no window titled Tessellon"
wait_end
[[ "$status" == 0 ]] || fail "after main was closed run_built.sh ended with $status"
check_quiet "closed"

# A second run while the app runs, as `./scripts/run.sh tessellon://local` in another terminal:
# its app hands the link over and ends; the first run's service and stand-in state stay.
start
service="$(state_pid service.json)"
[[ -n "$service" ]] || fail "no stand-in service runs"
touch "$work/run/set-up"
hand tessellon://local
wait_for_log "$log" "$pid" "following Local"
kill -0 "$service" 2>/dev/null || fail "the second run stopped the first run's stand-in service"
[[ "$(state_pid service.json)" == "$service" ]] || fail "the second run replaced the first run's service"
[[ -e "$work/run/set-up" ]] || fail "the second run reset the first run's stand-in state"
"$close_window" Tessellon || fail "no window titled Tessellon"
wait_end
[[ "$status" == 0 ]] || fail "after the second run and a close run_built.sh ended with $status"
check_quiet "second run"

# The hosted workspace, signed in: main follows the stand-in's web link to its workspace page,
# then goes back to the workbench.
start
loads="$(workbench_loads)"
hand tessellon://auth/login
wait_for_log "$log" "$pid" "auth: signed in"
wait_for_workbench_load "$loads"
hand tessellon://crew
faults='^[0-9T:.-]+Z (warning|error|critical) '
wait_for_log "$log" "$pid" "main finished loading the hosted workspace at http://127\.0\.0\.1:|$faults"
if grep -nE "$faults" "$log"; then fail "opening the hosted workspace logged the lines above"; fi
loads="$(workbench_loads)"
hand tessellon://local
wait_for_workbench_load "$loads"
"$close_window" Tessellon || fail "no window titled Tessellon"
wait_end
[[ "$status" == 0 ]] || fail "after the hosted workspace and a close run_built.sh ended with $status"
check_quiet "hosted workspace"

# Ctrl+C: SIGINT to the whole foreground group.
start
kill -INT -- "-$pid"
wait_end
[[ "$status" == 130 ]] || fail "after Ctrl+C run_built.sh ended with $status, not 130"
grep -qF "ending on SIGINT" "$log" || fail "the app did not quit on SIGINT"
check_quiet "Ctrl+C"

# Ctrl+C on the welcome page of a first run: the usage events recorded so far go to the tool,
# which has not yet said whether it takes them.
rm -rf "$work/home"
mkdir -p "$work/home"
start "main pulled its first page state"
kill -INT -- "-$pid"
wait_end
[[ "$status" == 130 ]] || fail "after Ctrl+C on the welcome page run_built.sh ended with $status"
check_quiet "Ctrl+C on the welcome page"
grep -qF "usage data is off on this machine" "$log" || fail "the usage events were not handed over"
echo "ok"

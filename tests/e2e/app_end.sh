#!/usr/bin/env bash
# Nothing the app started outlives it, however it ends: its children are gone within 2 s after
# the app is killed with SIGKILL, and after its display goes away (the app then still does the
# exit work that needs no display: the local service is stopped as the setting asks); when its
# session bus goes away it quits through its exit work. Started with SIGINT ignored, it keeps it
# ignored, goes on when a SIGINT to its process group ends its web process (main's page loads
# again), and ends on a SIGTERM after it through its exit work. The headless form of run.sh
# (`xvfb-run -a dbus-run-session -- run.sh`) ends with 130 after Ctrl+C and leaves no process;
# on a terminal it ends only once the app has, which kept its display and bus to the end.
#   app_end.sh APP STANDIN_TOOL BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
standin="$2"
build="$(realpath "$3")"
source_dir="$(realpath "$4")"
work="$(mktemp -d)"
pid=""
peer=""
run_bus=""
log="$work/app.log"
cleanup() {
  [[ -z "$pid" ]] || kill -KILL "$pid" 2>/dev/null || true
  [[ -z "$peer" ]] || kill -KILL "$peer" 2>/dev/null || true
  stop_standin_service "$work/standin" "$work/standin/scenario.json"
  stop_standin_service "$work/run" "$work/run/scenario.json"
  end_leftovers "TESSELLON_STANDIN_SCENARIO=$work/standin/scenario.json" \
    "TESSELLON_STANDIN_SCENARIO=$work/run/scenario.json" "TESSELLON_APP_END_RUN=$work" || true
  [[ -z "$run_bus" || ! -S "$run_bus" ]] || rm -f "$run_bus"
  rm -rf "$work"
}
trap cleanup EXIT

scenario="$(bash "$source_dir/scripts/standin_scenario.sh" "$work/standin")"
# The tool runs are recorded, the exit work's `daemon stop` among them.
python3 - "$scenario" "$work/record.jsonl" <<'PY'
import json, sys
path, record = sys.argv[1], sys.argv[2]
with open(path) as f:
    doc = json.load(f)
doc["record"] = record
with open(path, "w") as f:
    json.dump(doc, f)
PY

# Starts a display or a bus (`$@`, which writes where it listens to descriptor 5) for the app
# alone; sets peer (its pid) and peer_at (what it wrote). Neither leaves a socket file behind when
# killed: the display listens on an abstract socket only, the bus in the work folder.
start_peer() {
  local at="$work/peer-at"
  rm -f "$at"
  exec 5>"$at"
  "$@" >"$work/peer.log" 2>&1 &
  peer=$!
  exec 5>&-
  for _ in $(seq 1 100); do [[ -s "$at" ]] && break; sleep 0.1; done
  [[ -s "$at" ]] || fail "$1 did not start"
  peer_at="$(head -n 1 "$at")"
}
end_peer() {
  kill -KILL "$peer"
  wait "$peer" 2>/dev/null || true
  peer=""
}
# The app (or the run) ends by itself within SECONDS, with STATUS; WHEN says after what.
#   expect_ended STATUS WHEN SECONDS
expect_ended() {
  local status
  for _ in $(seq 1 $(($3 * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$pid" 2>/dev/null || fail "the app did not end $2"
  set +e
  wait "$pid"
  status=$?
  set -e
  pid=""
  [[ "$status" == "$1" ]] || fail "$2 the app ended with $status, not $1"
}

# expect_run_ended WHAT: what the run started ends with it (the app's exit work takes a
# moment); names what is left otherwise.
expect_run_ended() {
  local left p
  for _ in $(seq 1 150); do
    [[ -z "$(processes_with_env "TESSELLON_APP_END_RUN=$work")" ]] && break
    sleep 0.1
  done
  left="$(processes_with_env "TESSELLON_APP_END_RUN=$work")"
  if [[ -n "$left" ]]; then
    for p in $left; do echo "  $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"; done
    fail "$1 left the processes above"
  fi
}

# Starts the app (with env's options and NAME=VALUE words as given) in a process group of its own,
# as a terminal's shell starts a command, and waits for the workbench and the inbox stream.
start_app() {
  rm -rf "$work/home" "$work/config" "$work/data" "$work/cache" "$work/record.jsonl"
  mkdir -p "$work/home/.config/org.tessellon.desktop"
  echo '{"firstRunDone": true, "pathSetupChoice": "skip", "stopServiceOnQuit": true}' \
    >"$work/home/.config/org.tessellon.desktop/settings.json"
  : >"$log"
  setsid env "$@" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" TESSELLON_HOME="$work/tool-home" SHELL=/bin/sh \
    TESSELLON_DESKTOP_CLI="$standin" TESSELLON_STANDIN_SCENARIO="$scenario" \
    "$app" >"$log" 2>&1 &
  pid=$!
  wait_for_log "$log" "$pid" "main finished loading This machine.s workbench" 60
  [[ "$(ps -o pgid= -p "$pid" | tr -d ' ')" == "$pid" ]] || fail "the app leads no process group"
  for _ in $(seq 1 300); do
    pgrep -P "$pid" -f "desktop notifications" >/dev/null && return 0
    sleep 0.1
  done
  fail "the inbox stream never started"
}

# Fails unless every pid named is gone (or a zombie waiting for init) within 2 s.
expect_gone_within_2s() {
  local what="$1" left pid
  shift
  for _ in $(seq 1 20); do
    left=""
    for pid in "$@"; do
      if kill -0 "$pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then
        left+=" $pid"
      fi
    done
    [[ -z "$left" ]] && return 0
    sleep 0.1
  done
  for pid in $left; do echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"; done
  fail "$what: the app's children above outlived it by 2 s"
}

# SIGKILL: nothing of the app runs, so each child ends by its parent-death signal.
start_app
children="$(pgrep -P "$pid" | tr '\n' ' ')"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=""
# shellcheck disable=SC2086
expect_gone_within_2s "SIGKILL" $children
stop_standin_service "$work/standin" "$scenario"

# The display goes away: the app does the exit work that needs no display, then ends.
start_peer Xvfb -displayfd 5 -nolisten tcp -nolisten unix -screen 0 1280x1024x24
start_app DISPLAY=":$peer_at"
children="$(pgrep -P "$pid" | tr '\n' ' ')"
end_peer
# shellcheck disable=SC2086
expect_gone_within_2s "display gone" $children
expect_ended 1 "without its display" 15
grep -qF "the display is gone" "$log" || fail "no line about the display"
grep -qF '"verb":"daemon stop"' "$work/record.jsonl" ||
  fail "without the display the exit work did not stop the local service"
stop_standin_service "$work/standin" "$scenario"

# The session bus goes away: the app quits through its exit work.
start_peer dbus-daemon --session --nofork --address="unix:dir=$work" --print-address=5
start_app DBUS_SESSION_BUS_ADDRESS="$peer_at"
children="$(pgrep -P "$pid" | tr '\n' ' ')"
end_peer
expect_ended 1 "without its session bus" 15
# shellcheck disable=SC2086
expect_gone_within_2s "bus gone" $children
grep -qF "the session bus is gone" "$log" || fail "no line about the session bus"
grep -qF '"verb":"daemon stop"' "$work/record.jsonl" ||
  fail "without the session bus the exit work did not stop the local service"
stop_standin_service "$work/standin" "$scenario"

# Started with SIGINT ignored (as a script's background command is, here said outright): the app
# keeps it ignored (the kernel lists it among the ignored signals, not the caught ones). The
# engine starts its web and network processes with SIGINT at its default, in the app's group: a
# SIGINT to the whole group, as Ctrl+C sends it, ends them and leaves the app running, which says
# once that main's web process ended and loads the workbench again. The SIGTERM sent after it ends
# the app alone, with 0, through its exit work.
start_app --ignore-signal=INT
ignored="$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$pid/status")"
(((16#$ignored >> (2 - 1)) & 1)) || fail "started with SIGINT ignored, the app catches SIGINT"
workbench_loads() { grep -c "main finished loading This machine.s workbench" "$log" || true; }
loads="$(workbench_loads)"
kill -INT -- "-$pid"
wait_for_log "$log" "$pid" "the web process of main ended \(it crashed\); loading its page again"
for _ in $(seq 1 300); do
  (($(workbench_loads) > loads)) && break
  ! kill -0 "$pid" 2>/dev/null && break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || fail "the app ended on a SIGINT to its group"
(($(workbench_loads) > loads)) ||
  fail "main did not load the workbench again after its web process ended"
[[ "$(grep -c "the web process of" "$log")" == 1 ]] ||
  fail "the end of the web process was not said exactly once"
# What the app runs now (main's new web process among it) ends with it.
children="$(pgrep -P "$pid" | tr '\n' ' ')"
kill -TERM "$pid"
expect_ended 0 "on SIGTERM after an ignored SIGINT" 30
# shellcheck disable=SC2086
expect_gone_within_2s "SIGTERM after an ignored SIGINT" $children
! grep -qF "ending on SIGINT" "$log" || fail "started with SIGINT ignored, the app ended on SIGINT"
grep -qF "ending on SIGTERM" "$log" || fail "no line about SIGTERM after an ignored SIGINT"
grep -qF '"verb":"daemon stop"' "$work/record.jsonl" ||
  fail "on SIGTERM after an ignored SIGINT the exit work did not stop the local service"
stop_standin_service "$work/standin" "$scenario"

# The README's headless run, then Ctrl+C: SIGINT to the terminal's foreground group (the
# command's own here, with SIGINT not ignored as it is for a background command of a script).
mkdir -p "$work/run-home"
past_first_run "$work/run-home"
log="$work/run.log"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u DISPLAY \
  -u DBUS_SESSION_BUS_ADDRESS -u TESSELLON_DESKTOP_CLI -u TESSELLON_DESKTOP_SSH \
  HOME="$work/run-home" SHELL=/bin/sh TESSELLON_HOME="$work/run-tool-home" \
  TESSELLON_BUILD_DIR="$build" TESSELLON_STANDIN_RUN="$work/run" TESSELLON_APP_END_RUN="$work" \
  python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' xvfb-run -a dbus-run-session -- \
  bash "$source_dir/scripts/run_built.sh" >"$log" 2>&1 &
pid=$!
wait_for_log "$log" "$pid" "main finished loading This machine.s workbench" 90
# The run's bus listens in /tmp whatever TMPDIR says, and Ctrl+C ends it before it removes its
# socket: note the socket now (if the bus has one) and remove it once the run has ended.
for p in $(processes_with_env "TESSELLON_APP_END_RUN=$work"); do
  run_bus="$( (tr '\0' '\n' <"/proc/$p/environ") 2>/dev/null |
    sed -n 's/^DBUS_SESSION_BUS_ADDRESS=unix:path=\(\/tmp\/dbus-[A-Za-z0-9]*\)\(,.*\)\?$/\1/p' || true)"
  [[ -z "$run_bus" ]] || break
done
kill -INT -- "-$pid"
expect_ended 130 "after Ctrl+C" 30
expect_run_ended "after Ctrl+C the headless run"
stop_standin_service "$work/run" "$work/run/scenario.json"

# The same run on a terminal, where Ctrl+C goes to the terminal's foreground group only: the app
# alone gets it, quits with its display and bus still there, and the run (the shell's prompt)
# ends only after the app has, with 130: the terminal's process ends with the run's status, as a
# shell's `$?` would show it.
log="$work/terminal.log"
: >"$log"
rm -f "$work/ctrl-c"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u DISPLAY \
  -u DBUS_SESSION_BUS_ADDRESS -u TESSELLON_DESKTOP_CLI -u TESSELLON_DESKTOP_SSH \
  HOME="$work/run-home" SHELL=/bin/sh TESSELLON_HOME="$work/run-tool-home" \
  TESSELLON_BUILD_DIR="$build" TESSELLON_STANDIN_RUN="$work/run" TESSELLON_APP_END_RUN="$work" \
  python3 -c 'import os, pty, select, signal, sys, time
log, gate = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.execvp(sys.argv[3], sys.argv[3:])
sent = False
with open(log, "ab", buffering=0) as out:
    while True:
        if not sent and os.path.exists(gate):
            os.write(fd, b"\x03")
            sent = True
        if select.select([fd], [], [], 0.1)[0]:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            out.write(data)
_, status = os.waitpid(pid, 0)
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)' "$log" "$work/ctrl-c" \
  xvfb-run -a dbus-run-session -- bash "$source_dir/scripts/run_built.sh" &
pid=$!
wait_for_log "$log" "$pid" "main finished loading This machine.s workbench" 90
app_pid=""
for p in $(processes_with_env "TESSELLON_APP_END_RUN=$work"); do
  [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == tessellon-deskt* ]] && app_pid="$p"
done
[[ -n "$app_pid" ]] || fail "no app runs on the terminal"
touch "$work/ctrl-c"
expect_ended 130 "after Ctrl+C on a terminal" 30
! kill -0 "$app_pid" 2>/dev/null || fail "the run on a terminal ended before its app"
grep -qF "ending on SIGINT" "$log" || fail "on a terminal the app did not quit on SIGINT"
if grep -nE "the display is gone|the session bus is gone|ended without the display" "$log"; then
  fail "on a terminal Ctrl+C took the display or the bus from the app"
fi
expect_run_ended "after Ctrl+C the run on a terminal"
echo "ok"

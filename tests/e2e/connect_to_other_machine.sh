#!/usr/bin/env bash
# The real app reopens its last connection: over a real sshd on loopback it asks the other
# machine's tool (the stand-in, run by the remote login shell) who it is, has it start a stand-in
# service of its own (its own state folder, so another service on another port), forwards a local
# port to it and `main` finishes loading that service's workbench through the forward. Quitting
# leaves no ssh, and nothing the run started is left on either side.
#   connect_to_other_machine.sh APP STANDIN_TOOL LOOPBACK_SSHD SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$(realpath "$1")"
standin="$(realpath "$2")"
loopback_sshd="$(realpath "$3")"
source_dir="$(realpath "$4")"
work="$(mktemp -d)"
log="$work/app.log"
app_pid=""
sshd_pid=""

# This machine's scenario and the other machine's: every process of the run carries one of the
# two paths in its environment (the other machine's through sshd's SetEnv).
scenario="$(bash "$source_dir/scripts/standin_scenario.sh" "$work/here" 120000)"
remote_scenario="$(bash "$source_dir/scripts/standin_scenario.sh" "$work/there" 120000)"

# Our ssh clients: their command line names the loopback server's own config.
our_ssh() {
  [[ -n "${ssh_dir:-}" ]] || return 0
  pgrep -f -- "-F $ssh_dir/ssh_config" || true
}
service_pid() {
  sed -n 's/.*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$1" 2>/dev/null || true
}

# The app alone, as the desktop ends it; then what is left of its process group.
stop_app() {
  if [[ -n "$app_pid" ]]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
}
stop_app_group() {
  if [[ -n "$app_pid" ]]; then
    stop_app
    kill -TERM -- "-$app_pid" 2>/dev/null || true
    app_pid=""
  fi
}
stop_all() {
  stop_app_group
  stop_standin_service "$work/here" "$scenario"
  stop_standin_service "$work/there" "$remote_scenario"
  if [[ -n "$sshd_pid" ]]; then
    exec 7>&- || true  # the server's input: it stops sshd and what its sessions started
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  fi
  end_leftovers "TESSELLON_STANDIN_SCENARIO=$scenario" "TESSELLON_STANDIN_SCENARIO=$remote_scenario"
}

cleanup() {
  stop_all || true
  rm -rf "$work"
}
trap cleanup EXIT

# The other machine's user: a login shell whose profile puts `tessellon` (the stand-in) on PATH.
mkdir -p "$work/remote-home" "$work/remote-bin"
ln -s "$standin" "$work/remote-bin/tessellon"
printf 'PATH="%s:$PATH"\nexport PATH\n' "$work/remote-bin" >"$work/remote-home/.profile"

mkfifo "$work/sshd-in" "$work/sshd-out"
"$loopback_sshd" HOME="$work/remote-home" SHELL=/bin/sh \
  TESSELLON_STANDIN_SCENARIO="$remote_scenario" <"$work/sshd-in" >"$work/sshd-out" &
sshd_pid=$!
exec 7>"$work/sshd-in"
server=""
read -r -t 30 server <"$work/sshd-out" || true
if [[ -z "$server" ]]; then
  wait "$sshd_pid" && rc=0 || rc=$?
  sshd_pid=""
  if [[ $rc == 77 ]]; then
    echo "sshd cannot run here, so this test cannot run"
    exit 77
  fi
  echo "the loopback sshd did not start"
  exit 1
fi
ssh_program="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ssh"])' "$server")"
target="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["target"])' "$server")"
ssh_dir="$(dirname "$ssh_program")"

home="$work/home"
mkdir -p "$home/.config/org.tessellon.desktop"
cat >"$home/.config/org.tessellon.desktop/settings.json" <<JSON
{"firstRunDone": true, "pathSetupChoice": "skip",
 "connections": [{"id": "box", "label": "Build box", "target": "$target"}],
 "lastConnection": "box"}
JSON

env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u TESSELLON_HOME \
  HOME="$home" SHELL=/bin/sh TESSELLON_DESKTOP_CLI="$standin" TESSELLON_STANDIN_SCENARIO="$scenario" \
  TESSELLON_DESKTOP_SSH="$ssh_program" setsid "$app" >"$log" 2>&1 &
app_pid=$!

wait_for() {
  wait_for_log "$log" "$app_pid" "$1" 90
}
wait_for "reopening the last connection"
wait_for "connected to tessellon 1\.0\.0 through local port [0-9]+"
wait_for "main finished loading the other machine's workbench at "

port="$(sed -n 's/.*connected to tessellon 1\.0\.0 through local port \([0-9]*\).*/\1/p' "$log" | head -n 1)"
loaded="$(sed -n "s/.*main finished loading the other machine's workbench at \([^ ]*\).*/\1/p" "$log" | head -n 1)"
[[ "$loaded" == "http://127.0.0.1:$port/" ]] || fail "main loaded $loaded, not the forward on port $port"
grep -q "main finished loading This machine's workbench" "$log" &&
  fail "main showed This machine's workbench instead"

# Through the forward answers the other machine's service, not this machine's.
remote_pid="$(service_pid "$work/there/service.json")"
local_pid="$(service_pid "$work/here/service.json")"
remote_port="$(sed -n 's/.*"port":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$work/there/service.json")"
[[ -n "$remote_pid" && "$remote_pid" != "$local_pid" ]] || fail "no service of its own over there"
[[ "$remote_port" != "$port" ]] || fail "the forward took the service's own port"
answered="$(python3 - "$port" <<'PY'
import json, sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/health", timeout=5) as r:
    print(json.load(r)["pid"])
PY
)" || fail "no answer through the forward"
[[ "$answered" == "$remote_pid" ]] || fail "pid $answered answered through the forward, not $remote_pid"
[[ -n "$(our_ssh)" ]] || fail "no ssh carries the forward"

# Quitting ends the forward: no ssh of ours is left.
stop_app
for _ in $(seq 1 50); do
  [[ -z "$(our_ssh)" ]] && break
  sleep 0.1
done
[[ -z "$(our_ssh)" ]] || fail "ssh still ran after the app quit: $(our_ssh)"

stop_all || fail "processes of the run were still there after it: killed them"
[[ -n "${CONNECT_E2E_SHOW_LOG:-}" ]] && cat "$log"
echo "ok"

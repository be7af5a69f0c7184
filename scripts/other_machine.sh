#!/usr/bin/env bash
# Starts a loopback "other machine" to connect to from the app run by scripts/run.sh: the tests'
# real sshd on 127.0.0.1 (tests/fixtures/loopback-sshd), run as the current user, whose login
# shell finds the stand-in tool as `tessellon`, with a scenario of its own (its own stand-in
# service, whose workbench page names "the other machine"). Its SSH target is tessellon-sshd,
# which run.sh's app reaches through scripts/standin_ssh.sh. Holds it until Ctrl+C (or the end
# of standard input), then stops sshd and everything its sessions started.
#   scripts/other_machine.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if [[ ! -x build/tests/fixtures/loopback-sshd || ! -x build/tests/fixtures/tessellon-standin ]]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target loopback-sshd tessellon-standin
fi

work="$here/build/other-machine"
rm -rf "$work"
mkdir -p "$work/home" "$work/bin"
ln -s "$here/build/tests/fixtures/tessellon-standin" "$work/bin/tessellon"
printf 'PATH="%s:$PATH"\nexport PATH\n' "$work/bin" >"$work/home/.profile"
scenario="$(bash scripts/standin_scenario.sh "$work/standin" 3600000 "the other machine")"

cleanup() {
  rm -f "$work/ssh"
  exec 7>&- 2>/dev/null || true
  if [[ -n "${server_pid:-}" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server's first line says where it is; it holds until its input (held here) ends or a
# signal comes.
mkfifo "$work/server-in" "$work/server-out"
build/tests/fixtures/loopback-sshd HOME="$work/home" SHELL=/bin/sh \
  TESSELLON_STANDIN_SCENARIO="$scenario" <"$work/server-in" >"$work/server-out" &
server_pid=$!
exec 7>"$work/server-in"
line=""
read -r -t 30 line <"$work/server-out" || true
if [[ -z "$line" ]]; then
  status=0
  wait "$server_pid" || status=$?
  server_pid=""
  echo "The loopback sshd did not start (exit $status)." >&2
  exit 1
fi
ssh_program="$(sed -n 's/.*"ssh": *"\([^"]*\)".*/\1/p' <<<"$line")"
ln -s "$ssh_program" "$work/ssh"
cat <<TEXT
The other machine is up: sshd on 127.0.0.1, port $(sed -n 's/.*"port": *\([0-9]*\).*/\1/p' <<<"$line").
In the app started by ./scripts/run.sh, add a connection with the SSH target tessellon-sshd
(Connection › Manage Connections…). Ctrl+C here stops the other machine.
TEXT
wait "$server_pid" || true
server_pid=""

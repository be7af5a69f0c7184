#!/usr/bin/env bash
# Starts a loopback "other machine" to connect to from the app run by scripts/run.sh: the tests'
# real sshd on 127.0.0.1 (tests/fixtures/loopback-sshd), run as the current user, whose login
# shell finds the stand-in tool as `tessellon`, with a scenario of its own (its own stand-in
# service, whose workbench page names "the other machine"). Its SSH target is tessellon-sshd,
# which run.sh's app reaches through scripts/standin_ssh.sh. Holds it until Ctrl+C or the end of
# standard input (Ctrl+D in a terminal), then stops sshd and everything its sessions started.
#   scripts/other_machine.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh --sshd
if [[ ! -x build/tests/fixtures/loopback-sshd || ! -x build/tests/fixtures/tessellon-standin ]]; then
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
  if [[ -n "${server_pid:-}" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server's first line says where it is; it holds until its input, this script's own, ends
# or a signal comes (Ctrl+C reaches it and this script alike). A command started in the
# background would read the empty file /dev/null: the input goes to it by another descriptor.
mkfifo "$work/server-out"
exec 7<&0
build/tests/fixtures/loopback-sshd HOME="$work/home" SHELL=/bin/sh \
  TESSELLON_STANDIN_SCENARIO="$scenario" <&7 >"$work/server-out" 7<&- &
server_pid=$!
exec 7<&-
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
(Tessellon › Connection › Manage Connections…). Ctrl+C or Ctrl+D here stops the other machine.
TEXT
wait "$server_pid" || true
server_pid=""

#!/usr/bin/env bash
# The ssh that run_built.sh gives the app with the stand-in tool: while scripts/other_machine.sh
# runs, its loopback server's client (which knows the target tessellon-sshd), else the system's.
link="$(dirname "${BASH_SOURCE[0]}")/../build/other-machine/ssh"
if [[ -x "$link" ]]; then exec "$link" "$@"; fi
exec ssh "$@"

#!/usr/bin/env bash
# Starts the built app (BUILD/src/tessellon-desktop, BUILD being build/ or TESSELLON_BUILD_DIR)
# with ARGS. When no tessellon tool is installed (no managed copy under the tool's home, no
# TESSELLON_DESKTOP_CLI) and no bundled copy sits beside the build, the app runs against the
# stand-in tool and its stand-in local service, with its state in BUILD/standin-run
# (TESSELLON_STANDIN_RUN names another folder), and reaches other machines through
# scripts/standin_ssh.sh. A second run while that app runs leaves the first run's stand-in state
# and service alone (its app hands its links over to the running one). Ends with the app's exit
# status; after Ctrl+C, once the app has quit, it ends by SIGINT itself (130).
#   scripts/run_built.sh [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# GTK's accessibility bridge stays off: without an accessibility bus (headless starts) it would
# print its failed tries to reach one.
export NO_AT_BRIDGE=1

build="${TESSELLON_BUILD_DIR:-$here/build}"
app="$build/src/tessellon-desktop"
tool_home="${TESSELLON_HOME:-${HOME:+$HOME/.tessellon}}"
if [[ -n "${TESSELLON_DESKTOP_CLI:-}" ]] ||
  [[ -n "$tool_home" && -x "$tool_home/current/tessellon" ]] ||
  [[ -f "${TESSELLON_DESKTOP_RESOURCES:-$build/share/tessellon-desktop}/cli/seed.json" ]]; then
  exec "$app" "$@"
fi

run_dir="${TESSELLON_STANDIN_RUN:-$build/standin-run}"
run_dir="$(mkdir -p "$run_dir" && cd "$run_dir" && pwd)"
TESSELLON_DESKTOP_CLI="$build/tests/fixtures/tessellon-standin"
TESSELLON_DESKTOP_SSH="${TESSELLON_DESKTOP_SSH:-$here/scripts/standin_ssh.sh}"
export TESSELLON_DESKTOP_CLI TESSELLON_DESKTOP_SSH

# The first run of this folder holds its lock while its app runs. A second run (its app hands
# its links over to the running one and says so) uses that run's scenario as it stands and leaves
# its state and its service alone.
exec 9>>"$run_dir/run.lock"
if ! flock -n 9; then
  exec 9>&-
  export TESSELLON_STANDIN_SCENARIO="$run_dir/scenario.json"
  exec "$app" "$@"
fi
echo "No tessellon tool is installed: running against the stand-in tool (tests/fixtures)." >&2
TESSELLON_STANDIN_SCENARIO="$(bash scripts/standin_scenario.sh "$run_dir")"
export TESSELLON_STANDIN_SCENARIO

# The stand-in service outlives the tool run that started it; stop it when the app ends (the app
# may have stopped it already).
stop_service() {
  local pid
  pid="$(sed -n 's/.*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$run_dir/service.json" \
    2>/dev/null || true)"
  # Only the service of this run: its environment names this run's scenario.
  if [[ -n "$pid" ]] && { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null |
    grep -qxF "TESSELLON_STANDIN_SCENARIO=$TESSELLON_STANDIN_SCENARIO"; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -f "$run_dir/service.json"
}
trap stop_service EXIT

# Whether this script's process group is in front on the terminal that its standard error shows:
# where Ctrl+C and Ctrl+Z land.
in_front_on_terminal() {
  local stat fields
  [[ -t 2 ]] || return 1
  stat="$(cat "/proc/$$/stat" 2>/dev/null)" || return 1
  # After the program's name in brackets: state, parent, group, session, terminal, front group.
  read -r -a fields <<<"${stat##*) }"
  [[ "${fields[5]}" -gt 0 && "${fields[5]}" == "${fields[2]}" ]]
}

# Ctrl+C quits the app through its exit work, which ends with 0 (or with 1 when the same Ctrl+C
# ended the display or the bus it ran on); this script waits for it, then ends by the same
# signal, as a caller of an interrupted command expects. An app ended by a signal of its own says
# so instead. In front on a terminal, the app runs as a job of its own with the terminal given
# to it, so Ctrl+C reaches the app alone: wrappers such as `xvfb-run -a dbus-run-session --`,
# which would end at once and take the display and the bus with them, stay until the app is done
# and this script has ended, and the shell's prompt comes back after the app's last line.
# Elsewhere Ctrl+C reaches this script's group as a whole, the app with it.
if in_front_on_terminal; then set -m; fi
interrupted=""
trap 'interrupted=1' INT
status=0
(
  quit_by_ctrl_c=""
  trap 'quit_by_ctrl_c=1' INT
  app_status=0
  "$app" "$@" 9>&- || app_status=$?
  if [[ -n "$quit_by_ctrl_c" && "$app_status" -lt 128 ]]; then exit 130; fi
  exit "$app_status"
) || status=$?
# Ctrl+Z stopped the app's job: stop the wrappers too, as the terminal would have, and give the
# terminal back to the app once they go on in front.
while [[ -n "$(jobs -sp)" ]]; do
  kill -TSTP 0
  status=0
  if in_front_on_terminal; then
    fg %% >/dev/null || status=$?
  else
    bg %% >/dev/null
    wait %% || status=$?
  fi
done
set +m
trap - INT EXIT
stop_service
if [[ "$status" -eq 130 || ( -n "$interrupted" && "$status" -lt 128 ) ]]; then
  kill -INT "$$"
fi
exit "$status"

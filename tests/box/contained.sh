#!/usr/bin/env bash
# Runs one test in a box of its own (CTest runs every test of tests/ through this):
# - what a test hands to the desktop (an address for the browser or the mail program, a folder for
#   the file manager) goes to the stand-in handler in HANDLER_DATA (it records the address), never
#   to a real browser: that folder comes first in XDG_DATA_DIRS, BROWSER names the recorder, and
#   the user's own defaults (XDG_CONFIG_HOME, when the test does not name one) are out of reach;
# - every process the test starts carries TESSELLON_TEST_BOX=<this run> in its environment; one
#   still alive 10 s after the test ended fails it (its pid and command line are printed), and is
#   ended. Processes that clean their environment or are started by the session bus escape it.
#   contained.sh HANDLER_DATA COMMAND [ARGS...]
set -u
handler_data="$1"
shift
box_dir="$(mktemp -d "${TMPDIR:-/tmp}/tessellon-box-XXXXXX")"
box="${box_dir##*-}"
trap 'rm -rf "$box_dir"' EXIT

case ":${XDG_DATA_DIRS:-}:" in
  *":$handler_data:"*) ;;
  *) export XDG_DATA_DIRS="$handler_data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" ;;
esac
if [[ -z "${XDG_CONFIG_HOME:-}" || "${XDG_CONFIG_HOME%/}" == "${HOME:-}/.config" ]]; then
  export XDG_CONFIG_HOME="$box_dir/config"
  mkdir -p "$XDG_CONFIG_HOME"
fi
recorder="$(dirname "${BASH_SOURCE[0]}")/../fixtures/record-launch.sh"
export BROWSER="$(cd "$(dirname "$recorder")" && pwd)/record-launch.sh"
launches_of_box=""
if [[ -z "${TESSELLON_TEST_LAUNCHES:-}" ]]; then
  export TESSELLON_TEST_LAUNCHES="$box_dir/launches.txt"
  launches_of_box="$TESSELLON_TEST_LAUNCHES"
fi

# The pids of the processes whose environment holds this box's mark.
marked() {
  local found
  found="$(grep -lzxF "TESSELLON_TEST_BOX=$box" /proc/[0-9]*/environ 2>/dev/null || true)"
  found="${found//\/proc\//}"
  echo ${found//\/environ/}
}

TESSELLON_TEST_BOX="$box" "$@"
status=$?

if [[ -n "$launches_of_box" && -s "$launches_of_box" ]]; then
  echo "contained.sh: the test handed to the desktop (the stand-in handler took it):" >&2
  sed 's/^/  /' "$launches_of_box" >&2
fi

# Web processes, stand-in services and streams the test ended go on their own shortly.
left=""
for _ in $(seq 1 100); do
  left="$(marked)"
  [[ -z "$left" ]] && break
  sleep 0.1
done
if [[ -n "$left" ]]; then
  echo "contained.sh: the test left processes running; they were ended:" >&2
  for pid in $left; do
    echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
  done
  # shellcheck disable=SC2086
  kill -TERM $left 2>/dev/null
  sleep 1
  left="$(marked)"
  # shellcheck disable=SC2086
  [[ -n "$left" ]] && kill -KILL $left 2>/dev/null
  [[ "$status" == 0 ]] && status=1
fi
exit "$status"

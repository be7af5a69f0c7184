#!/usr/bin/env bash
# Runs one test in a box of its own (CTest runs every test of tests/ through this):
# - what a test hands to the desktop (an address for the browser or the mail program, a folder for
#   the file manager) goes to the stand-in handler in HANDLER_DATA (it records the address), never
#   to a real browser: that folder comes first in XDG_DATA_DIRS, BROWSER names the recorder, and
#   the user's own defaults (XDG_CONFIG_HOME, when the test does not name one) are out of reach;
# - every process the test starts stays below the box in the process tree, and carries
#   TESSELLON_TEST_BOX=<this run> in its environment unless it cleans that. The box runs as a
#   child subreaper (subreaper.cpp): a process whose parent ended passes to the box, not to init,
#   whatever session or process group it put itself in (sshd's sessions do), so it cannot leave
#   the box. One of them still alive 10 s (TESSELLON_TEST_BOX_GRACE) after the test ended fails
#   it (its pid and command line are printed), and is ended; the session bus's own children are
#   caught by the mark alone.
# - the test's TMPDIR is a fresh folder in the box's own (TESSELLON_TEST_BOX_DIR, which the
#   subreaper makes): it goes when the box ends, whatever the test did; when the box itself was
#   killed (CTest's time limit kills the test's whole tree), the subreaper's sweeper removes it;
#   so goes TESSELLON_TEST_OTHER_DISK, the folder on /dev/shm the download tests take as another
#   disk (unset when there is no /dev/shm);
# - TESSELLON_TEST_TIMEOUT=SECONDS, when set, ends the test after that long and fails it: a
#   shorter limit than the test's own, which `ctest --timeout` cannot give.
#   subreaper bash contained.sh HANDLER_DATA COMMAND [ARGS...]
set -u
handler_data="$1"
shift
grace="${TESSELLON_TEST_BOX_GRACE:-10}"
limit="${TESSELLON_TEST_TIMEOUT:-}"
unset TESSELLON_TEST_BOX_GRACE TESSELLON_TEST_TIMEOUT
box_dir="${TESSELLON_TEST_BOX_DIR:-}"
other_disk="${TESSELLON_TEST_BOX_OTHER_DISK:-}"
unset TESSELLON_TEST_BOX_DIR TESSELLON_TEST_BOX_OTHER_DISK
if [[ -z "$box_dir" || ! -d "$box_dir" ]]; then
  echo "contained.sh: no folder of the box (run it through the subreaper)" >&2
  exit 125
fi
box="${box_dir##*-}"
# What the test made unwritable for itself goes too.
trap 'chmod -R u+rwx "$box_dir" ${other_disk:+"$other_disk"} 2>/dev/null; rm -rf "$box_dir" ${other_disk:+"$other_disk"}' EXIT
mkdir "$box_dir/tmp"
export TMPDIR="$box_dir/tmp"
if [[ -n "$other_disk" ]]; then
  export TESSELLON_TEST_OTHER_DISK="$other_disk"
else
  unset TESSELLON_TEST_OTHER_DISK
fi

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

# Sets `left` to the processes below this box, zombies aside. Builtins only: meanwhile the box
# has no child of its own to count.
below_box() {
  local -A children=()
  local stat line pid rest state parent
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    pid="${line%% *}"
    rest="${line##*) }"  # after the command name, which may hold spaces and parentheses
    state="${rest%% *}"
    rest="${rest#* }"
    parent="${rest%% *}"
    [[ "$state" == [ZX] ]] && continue
    children[$parent]+=" $pid"
  done
  local todo=("$$") child
  left=()
  while ((${#todo[@]} > 0)); do
    pid="${todo[-1]}"
    unset 'todo[-1]'
    for child in ${children[$pid]:-}; do
      left+=("$child")
      todo+=("$child")
    done
  done
}

# Sets `left` to what the test left: the processes below the box and those bearing its mark.
left_by_test() {
  below_box
  local pid
  for pid in $(marked); do
    [[ " ${left[*]} " == *" $pid "* ]] || left+=("$pid")
  done
}

if [[ -n "$limit" ]]; then
  TESSELLON_TEST_BOX="$box" timeout --kill-after=5 "$limit" "$@"
  status=$?
  if [[ "$status" == 124 || "$status" == 137 ]]; then
    echo "contained.sh: the test ran past its limit of $limit s (TESSELLON_TEST_TIMEOUT) and was ended" >&2
  fi
else
  TESSELLON_TEST_BOX="$box" "$@"
  status=$?
fi

if [[ -n "$launches_of_box" && -s "$launches_of_box" ]]; then
  echo "contained.sh: the test handed to the desktop (the stand-in handler took it):" >&2
  sed 's/^/  /' "$launches_of_box" >&2
fi

# Web processes, stand-in services and streams the test ended go on their own shortly.
left=()
for _ in $(seq 1 $((grace * 10))); do
  left_by_test
  ((${#left[@]} == 0)) && break
  sleep 0.1
done
if ((${#left[@]} > 0)); then
  echo "contained.sh: the test left processes running; they were ended:" >&2
  for pid in "${left[@]}"; do
    echo "  $pid: $( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)" >&2
  done
  kill -TERM "${left[@]}" 2>/dev/null
  sleep 1
  # Until none is left: one may fork before its kill lands.
  for _ in $(seq 1 50); do
    left_by_test
    ((${#left[@]} == 0)) && break
    kill -KILL "${left[@]}" 2>/dev/null
    sleep 0.1
  done
  [[ "$status" == 0 ]] && status=1
fi
exit "$status"

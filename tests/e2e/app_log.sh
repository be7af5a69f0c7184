# Sourced by the app's window-test scripts.

# wait_for_log LOG PID PATTERN [SECONDS]: waits until LOG holds a line matching the extended
# regular expression PATTERN (at most SECONDS, 30 by default). Fails with the log when the process
# PID ends first or the time runs out.
wait_for_log() {
  local log="$1" pid="$2" pattern="$3" seconds="${4:-30}"
  for _ in $(seq 1 $((seconds * 10))); do
    if grep -qE "$pattern" "$log"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the app ended before its log showed: $pattern"; echo "--- app log"; cat "$log"; exit 1
    fi
    sleep 0.1
  done
  echo "no line matching \"$pattern\" in the app's log within $seconds s"
  echo "--- app log"; cat "$log"; exit 1
}

# fail MESSAGE: prints MESSAGE and the app's log ($log) and ends the script.
fail() {
  echo "$1"
  echo "--- app log"
  cat "$log" || true
  exit 1
}

# past_first_run HOME: a home folder whose settings are past the first run, so boot lands on the
# workbench instead of the welcome page.
past_first_run() {
  mkdir -p "$1/.config/org.tessellon.desktop"
  echo '{"firstRunDone": true, "pathSetupChoice": "skip"}' \
    >"$1/.config/org.tessellon.desktop/settings.json"
}

# stop_standin_service STANDIN_DIR SCENARIO: stops the stand-in service that the run with
# SCENARIO started (it records its pid in STANDIN_DIR/service.json), and nothing else.
stop_standin_service() {
  local service
  service="$(sed -n 's/.*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$1/service.json" 2>/dev/null || true)"
  if [[ -n "$service" ]] && { tr '\0' '\n' <"/proc/$service/environ"; } 2>/dev/null |
    grep -qxF "TESSELLON_STANDIN_SCENARIO=$2"; then
    kill -TERM "$service" 2>/dev/null || true
  fi
}

# processes_with_env ENTRY...: the pids of the processes whose environment holds one of the
# NAME=VALUE entries exactly (a run's scenario path finds the run's processes).
processes_with_env() {
  local patterns=() entry found
  for entry in "$@"; do patterns+=(-e "$entry"); done
  found="$(grep -lzxF "${patterns[@]}" /proc/[0-9]*/environ 2>/dev/null || true)"
  found="${found//\/proc\//}"
  echo ${found//\/environ/}
}

# end_leftovers ENTRY...: waits up to 10 s until no process carries one of the entries (web
# processes and stand-in services end on their own once their peer is gone), then kills what is
# left and fails.
end_leftovers() {
  for _ in $(seq 1 100); do
    [[ -z "$(processes_with_env "$@")" ]] && return 0
    sleep 0.1
  done
  local left
  left="$(processes_with_env "$@")"
  # shellcheck disable=SC2086
  [[ -n "$left" ]] && kill -KILL $left 2>/dev/null || true
  return 1
}

# settled_grab PROBE X Y W H FILE [UNLIKE]: grabs the rectangle into FILE once something is drawn
# there and two grabs in a row agree; with UNLIKE, also only once it differs from that earlier
# grab. Fails after 30 s.
settled_grab() {
  local probe="$1" x="$2" y="$3" w="$4" h="$5" file="$6" unlike="${7:-}" last="$6.last"
  rm -f "$last"
  for _ in $(seq 1 300); do
    if "$probe" painted "$x" "$y" "$w" "$h"; then
      "$probe" grab "$x" "$y" "$w" "$h" "$file"
      if [[ -f "$last" ]] && cmp -s "$last" "$file" &&
        { [[ -z "$unlike" ]] || ! cmp -s "$unlike" "$file"; }; then
        rm -f "$last"
        return 0
      fi
      mv "$file" "$last"
    fi
    sleep 0.1
  done
  fail "nothing settled on the screen at $x,$y within 30 s"
}

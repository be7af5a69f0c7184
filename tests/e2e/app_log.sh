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

#!/usr/bin/env bash
# Closing `main` the way a window manager's close button does ends the app with exit code 0,
# after its exit work: the last usage events, "app.quit" among them, reach the tool; and nothing
# the app lets go of at the end makes GLib complain (a critical or warning in its output).
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
close_window="$2"
standin="$3"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export TESSELLON_HOME="$work/tool-home"
# The stand-in answers nothing but `desktop track`: boot fails, so the tool never says whether it
# takes usage data, and the quit hand-over runs the tool it finds itself (the override).
cat >"$work/scenario.json" <<JSON
{"record": "$work/record.jsonl",
 "verbs": {"desktop track": {"read_stdin": true, "stdout": {"accepted": 1, "rejected": 0}},
           "*": {"stderr": "no such verb\n", "exit": 2}}}
JSON
export TESSELLON_STANDIN_SCENARIO="$work/scenario.json" TESSELLON_DESKTOP_CLI="$standin"

"$app" >"$work/app.log" 2>&1 &
pid=$!

wait_for_log "$work/app.log" "$pid" "main pulled its first page state"

"$close_window" Tessellon || { echo "no window titled Tessellon"; cat "$work/app.log"; exit 1; }

status=""
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    set +e
    wait "$pid"
    status=$?
    set -e
    pid=""
    break
  fi
  sleep 0.1
done
if [[ -z "$status" ]]; then echo "the app did not end after main was closed"; cat "$work/app.log"; exit 1; fi
if [[ "$status" -ne 0 ]]; then echo "the app ended with $status"; cat "$work/app.log"; exit 1; fi
if ! grep -F '"verb":"desktop track"' "$work/record.jsonl" | grep -qF 'app.quit'; then
  echo "app.quit never reached the tool"; cat "$work/app.log"; cat "$work/record.jsonl" || true; exit 1
fi
if grep -E 'platform::GLib[-A-Za-z]*: |GLib[-A-Za-z]*-(CRITICAL|WARNING)|invalid \(NULL\) class pointer' \
  "$work/app.log"; then
  echo "GLib complained while the app ended"; cat "$work/app.log"; exit 1
fi
echo "ok"

#!/usr/bin/env bash
# The app starts under Xvfb and a session bus, its page pulls its state over the command bridge,
# and a second start hands its tessellon:// link to the first one and exits 0.
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
work="$(mktemp -d)"
first=""
cleanup() {
  if [[ -n "$first" ]]; then kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"

"$app" >"$work/first.log" 2>&1 &
first=$!

wait_for_log "$work/first.log" "$first" "main pulled its first page state"
test -f "$XDG_CONFIG_HOME/org.tessellon.desktop/settings.json"

set +e
timeout 30 "$app" "tessellon://updates/check" >"$work/second.log" 2>&1
status=$?
set -e
if [[ $status -ne 0 ]]; then echo "the second start exited with $status"; cat "$work/second.log"; exit 1; fi
# A deep link may not start an update check: the link reached the first instance and was judged.
wait_for_log "$work/first.log" "$first" "ignored an update-check link outside the local workbench"
if grep -qF "main pulled its first page state" "$work/second.log"; then
  echo "the second start opened a window of its own"; exit 1
fi
echo "ok"

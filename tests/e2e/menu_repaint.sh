#!/usr/bin/env bash
# A closed menu leaves no trace on the page: under Xvfb (a display without GPU buffers) the part
# of the workbench page that the open menu covered shows the page again once the menu is closed.
# The run names no renderer: the app chooses one itself.
#   menu_repaint.sh APP STANDIN_TOOL X_PROBE SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
standin="$2"
probe="$3"
source_dir="$4"
work="$(mktemp -d)"
log="$work/app.log"
pid=""
scenario="$(bash "$source_dir/scripts/standin_scenario.sh" "$work/standin" 120000)"

cleanup() {
  if [[ -n "$pid" ]]; then
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  stop_standin_service "$work/standin" "$scenario"
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
past_first_run "$home"
env -u WEBKIT_DISABLE_DMABUF_RENDERER -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  -u TESSELLON_HOME HOME="$home" SHELL=/bin/sh TESSELLON_DESKTOP_CLI="$standin" \
  TESSELLON_STANDIN_SCENARIO="$scenario" setsid "$app" >"$log" 2>&1 &
pid=$!
wait_for_log "$log" "$pid" "no GPU buffers on this display" 30
wait_for_log "$log" "$pid" "main finished loading This machine's workbench" 60
read -r x y _ _ < <("$probe" window Tessellon) || fail "no window titled Tessellon"
# Below the menu bar, where the first menu opens over the page.
region=("$((x + 4))" "$((y + 40))" 240 150)
settled_grab "$probe" "${region[@]}" "$work/before.ppm"
"$probe" click "$((x + 30))" "$((y + 12))"
settled_grab "$probe" "${region[@]}" "$work/open.ppm" "$work/before.ppm"
"$probe" key Escape
for _ in $(seq 1 300); do
  sleep 0.1
  "$probe" grab "${region[@]}" "$work/after.ppm"
  if cmp -s "$work/before.ppm" "$work/after.ppm"; then
    echo "ok"
    exit 0
  fi
done
fail "the page was not painted again where the closed menu had been"

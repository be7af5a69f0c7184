#!/usr/bin/env bash
# The app's command line: --help (-h) and --version answer at once and open no window, and an
# unknown option, also after a known one, is refused with status 2, with or without a running app
# and with or without a session bus. Without a session bus the app runs on its own: it follows
# the links it was started with, keeps GTK's preferences in memory, and a second start (with or
# without the bus) is refused with a message that says why and names its links. A start on
# another bus than the running app's is refused the same way, and says so.
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# A tool that only notes the environment it was started with.
cat >"$work/tool" <<EOF
#!/bin/sh
env >"$work/tool-env"
exit 2
EOF
chmod +x "$work/tool"
export TESSELLON_DESKTOP_CLI="$work/tool"
version="$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$(dirname "$0")/../../pages/package.json")"
no_bus=(env -u DBUS_SESSION_BUS_ADDRESS)

# The bound on a start that is to end by itself: it only ends a failing test, so it leaves a busy
# machine room (the answers' "at once" is their ending without starting anything).
bound=60

# check_answers LABEL [COMMAND PREFIX...]: --help and --version exit 0 at once with their text
# and nothing else, an unknown option exits 2 naming --help, and none of them starts anything.
check_answers() {
  local label="$1"; shift
  local out status
  for option in --help -h; do
    set +e
    out="$(timeout "$bound" "$@" "$app" "$option" 2>"$work/err")"; status=$?
    set -e
    [[ $status -eq 0 ]] || { echo "$label: $option exited with $status"; cat "$work/err"; exit 1; }
    [[ "$out" == "Usage: tessellon-desktop [tessellon://LINK ...]"* ]] ||
      { echo "$label: $option printed: $out"; exit 1; }
    grep -qF "TESSELLON_DESKTOP_CLI" <<<"$out" || { echo "$label: no variables in the usage"; exit 1; }
    grep -qF -- "-h | --help | --version" <<<"$out" || { echo "$label: the usage does not name -h"; exit 1; }
    [[ ! -s "$work/err" ]] || { echo "$label: $option wrote to stderr:"; cat "$work/err"; exit 1; }
  done
  set +e
  out="$(timeout "$bound" "$@" "$app" tessellon://local --version 2>"$work/err")"; status=$?
  set -e
  [[ $status -eq 0 && "$out" == "Tessellon $version" ]] ||
    { echo "$label: --version exited with $status and printed: $out"; cat "$work/err"; exit 1; }
  [[ ! -s "$work/err" ]] || { echo "$label: --version wrote to stderr:"; cat "$work/err"; exit 1; }
  # An unknown option anywhere, also after one the app knows.
  local first option
  for first in tessellon://local --version -h; do
    for option in --bogus -V; do
      set +e
      out="$(timeout "$bound" "$@" "$app" "$first" "$option" 2>"$work/err")"; status=$?
      set -e
      [[ $status -eq 2 && -z "$out" ]] ||
        { echo "$label: $first $option exited with $status and printed: $out"; cat "$work/err"; exit 1; }
      grep -qF "unknown option $option" "$work/err" && grep -qF "tessellon-desktop --help" "$work/err" ||
        { echo "$label: $first $option is not named with --help:"; cat "$work/err"; exit 1; }
    done
  done
}

check_answers "no app, a bus"
check_answers "no app, no bus" "${no_bus[@]}"

# Without a display a start says so and names the README's headless command (not only GTK's
# "cannot open display"), with or without a bus, DISPLAY unset or naming no display; the
# renderer's choice, which needs a display, says nothing.
headless="$(grep -m 1 -x 'bash scripts/setup.sh && xvfb-run .*run.sh' "$(dirname "$0")/../../README.md")"
[[ -n "$headless" ]] || { echo "the README has no headless command"; exit 1; }
for display in unset :9999; do
  shown=(env -u WEBKIT_DISABLE_DMABUF_RENDERER)
  if [[ $display == unset ]]; then shown+=(-u DISPLAY); else shown+=(DISPLAY="$display"); fi
  for bus in bus no_bus; do
    label="DISPLAY $display, $bus"
    if [[ $bus == bus ]]; then prefix=("${shown[@]}"); else prefix=("${no_bus[@]}" "${shown[@]:1}"); fi
    set +e
    timeout "$bound" "${prefix[@]}" "$app" tessellon://local >"$work/out" 2>"$work/err"; status=$?
    set -e
    [[ $status -eq 1 ]] ||
      { echo "$label: exited with $status and printed:"; cat "$work/out" "$work/err"; exit 1; }
    grep -qF "Tessellon cannot start: there is no display" "$work/err" &&
      grep -qxF "  $headless" "$work/err" ||
      { echo "$label: the start does not say there is no display or how to start headless:"; cat "$work/err"; exit 1; }
    ! grep -q "cannot open display" "$work/err" || { echo "$label: GTK's line shows:"; cat "$work/err"; exit 1; }
    ! grep -q "GPU buffers" "$work/out" "$work/err" ||
      { echo "$label: the renderer's line shows:"; cat "$work/err"; exit 1; }
  done
done
[[ ! -e "$XDG_DATA_HOME/org.tessellon.desktop" && ! -e "$XDG_CONFIG_HOME/org.tessellon.desktop" ]] ||
  { echo "--help, --version or an unknown option left files behind"; exit 1; }
# Past the first run, so that boot runs the tool (which notes its environment).
mkdir -p "$XDG_CONFIG_HOME/org.tessellon.desktop"
echo '{"firstRunDone": true, "pathSetupChoice": "skip"}' >"$XDG_CONFIG_HOME/org.tessellon.desktop/settings.json"

# The web engine's data where it kept it by itself, in folders named after the program; a
# per-user install's files share the data folder's name.
mkdir -p "$XDG_DATA_HOME/tessellon-desktop/localstorage" "$XDG_CACHE_HOME/tessellon-desktop/WebKitCache"
echo kept >"$XDG_DATA_HOME/tessellon-desktop/localstorage/page"
echo install >"$XDG_DATA_HOME/tessellon-desktop/installed-files"

# An app on the bus: the answers do not reach it.
"$app" >"$work/bus.log" 2>&1 &
pids+=($!)
wait_for_log "$work/bus.log" "${pids[0]}" "main pulled its first page state"
# The engine's data and cache now sit in the app's own folders; the install's file stays.
[[ "$(cat "$XDG_DATA_HOME/org.tessellon.desktop/localstorage/page")" == kept &&
   -d "$XDG_CACHE_HOME/org.tessellon.desktop/WebKitCache" && ! -e "$XDG_CACHE_HOME/tessellon-desktop" &&
   "$(ls -A "$XDG_DATA_HOME/tessellon-desktop")" == installed-files ]] ||
  { echo "the web engine's data did not move:"; find "$XDG_DATA_HOME" "$XDG_CACHE_HOME"; exit 1; }
check_answers "an app on the bus"
check_answers "an app on the bus, this start without" "${no_bus[@]}"
# A second app without the bus cannot reach it and is refused, not run beside it.
set +e
timeout "$bound" "${no_bus[@]}" "$app" "tessellon://local" >"$work/second.log" 2>&1; status=$?
set -e
[[ $status -eq 1 ]] || { echo "a start without a bus beside a running app exited $status"; cat "$work/second.log"; exit 1; }
grep -qF "without a D-Bus session bus this start cannot reach it" "$work/second.log" &&
  grep -qF "Not opened: tessellon://local" "$work/second.log" ||
  { echo "the refusal does not say why, or does not name its link:"; cat "$work/second.log"; exit 1; }
if grep -qF "main pulled its first page state" "$work/second.log"; then
  echo "the refused start opened a window"; cat "$work/second.log"; exit 1
fi
# Nor can a start with neither display nor bus: it says that Tessellon runs and names its link,
# not only that there is no display.
set +e
timeout "$bound" "${no_bus[@]}" -u DISPLAY "$app" "tessellon://local" >"$work/second.log" 2>&1; status=$?
set -e
[[ $status -eq 1 ]] || { echo "a start without display or bus beside a running app exited $status"; cat "$work/second.log"; exit 1; }
grep -qF "Tessellon is already running, and without a D-Bus session bus this start cannot reach it" \
  "$work/second.log" && grep -qF "Not opened: tessellon://local" "$work/second.log" ||
  { echo "the start without display or bus does not say that Tessellon runs:"; cat "$work/second.log"; exit 1; }
# A second app on a bus of its own cannot reach it either: the refusal says it runs elsewhere.
set +e
timeout "$bound" dbus-run-session -- "$app" "tessellon://local" >"$work/second.log" 2>&1; status=$?
set -e
[[ $status -eq 1 ]] || { echo "a start on another bus exited $status"; cat "$work/second.log"; exit 1; }
grep -qF "already running in another session, on another D-Bus session bus" "$work/second.log" &&
  grep -qF "Not opened: tessellon://local" "$work/second.log" &&
  ! grep -qF "without a D-Bus session bus" "$work/second.log" ||
  { echo "the refusal on another bus does not say why:"; cat "$work/second.log"; exit 1; }
if grep -qF "main pulled its first page state" "$work/second.log"; then
  echo "the start on another bus opened a window"; cat "$work/second.log"; exit 1
fi
for _ in $(seq 1 100); do [[ -s "$work/tool-env" ]] && break; sleep 0.1; done
[[ -s "$work/tool-env" ]] || { echo "boot ran no tool"; cat "$work/bus.log"; exit 1; }
grep -qF "GSETTINGS_BACKEND=" "$work/tool-env" &&
  { echo "with a bus GTK's preferences were moved to memory"; exit 1; }
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()
rm -f "$work/tool-env"

# No bus: the app runs on its own, says so, and follows the link it was started with.
"${no_bus[@]}" "$app" "tessellon://updates/check" >"$work/alone.log" 2>&1 &
pids+=($!)
wait_for_log "$work/alone.log" "${pids[0]}" "main pulled its first page state"
wait_for_log "$work/alone.log" "${pids[0]}" "runs on its own: without a session bus"
wait_for_log "$work/alone.log" "${pids[0]}" "ignored an update-check link outside the local workbench"
for _ in $(seq 1 100); do [[ -s "$work/tool-env" ]] && break; sleep 0.1; done
grep -qxF "GSETTINGS_BACKEND=memory" "$work/tool-env" ||
  { echo "without a bus GTK's preferences are not kept in memory"; exit 1; }
check_answers "an app without a bus"
# A second start, without a bus or with one, is refused with the links it did not open.
for prefix in "no_bus" "bus"; do
  set +e
  if [[ $prefix == no_bus ]]; then
    timeout "$bound" "${no_bus[@]}" "$app" "tessellon://local" >"$work/second.log" 2>&1; status=$?
  else
    timeout "$bound" "$app" "tessellon://local" >"$work/second.log" 2>&1; status=$?
  fi
  set -e
  [[ $status -eq 1 ]] || { echo "$prefix: the second start exited $status"; cat "$work/second.log"; exit 1; }
  if [[ $prefix == no_bus ]]; then why="without a D-Bus session bus"; else why="on another D-Bus session bus"; fi
  grep -qF "already running" "$work/second.log" && grep -qF "$why" "$work/second.log" &&
    grep -qF "Not opened: tessellon://local" "$work/second.log" ||
    { echo "$prefix: the refusal does not say what happened:"; cat "$work/second.log"; exit 1; }
  if grep -qF "main pulled its first page state" "$work/second.log"; then
    echo "$prefix: the refused start opened a window"; exit 1
  fi
done
kill -0 "${pids[0]}" || { echo "the running app ended"; cat "$work/alone.log"; exit 1; }
echo "ok"

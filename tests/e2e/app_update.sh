#!/usr/bin/env bash
# The real app updates itself: "Check for Updates…" in the app menu finds a newer build on a
# loopback feed, downloads it and checks its minisign signature against the key of the app's
# resource folder; "Restart to Update" installs it over the stand-in $APPIMAGE file and runs it in
# the app's place with the arguments the app was started with, once the app has given up its
# single-instance name.
#   app_update.sh APP STANDIN_TOOL X_PROBE SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
standin="$2"
probe="$3"
source_dir="$4"
work="$(mktemp -d)"
log="$work/app.log"
pid=""
group=""  # the app's process group, which outlives the restart (the tool runs it left behind)
feed_pid=""
scenario="$(bash "$source_dir/scripts/standin_scenario.sh" "$work/standin" 120000)"

cleanup() {
  if [[ -n "$group" ]]; then kill -TERM -- "-$group" 2>/dev/null || true; fi
  if [[ -n "$pid" ]]; then wait "$pid" 2>/dev/null || true; fi
  if [[ -n "$feed_pid" ]]; then
    kill -TERM "$feed_pid" 2>/dev/null || true
    wait "$feed_pid" 2>/dev/null || true
  fi
  stop_standin_service "$work/standin" "$scenario"
  rm -rf "$work"
}
trap cleanup EXIT

# The release key, made for this run; only its public half goes to the app.
minisign -G -f -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
mkdir -p "$work/resources"
sed -n 2p "$work/release.pub" >"$work/resources/updater.pub"

# The installed build, and the new one: a program that records its arguments and whether the
# single-instance name was free for it.
image="$work/Tessellon.AppImage"
printf '#!/bin/sh\necho old build\n' >"$image"
chmod 0755 "$image"
cat >"$work/new-build" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >'$work/restarted.args'
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \\
  --method org.freedesktop.DBus.RequestName org.tessellon.desktop 4 >'$work/restarted.name' 2>&1
EOF

# The feed, on both channels, offering 1.3.0 for this machine.
feed="$work/feed"
mkdir -p "$feed/desktop/stable" "$feed/desktop/canary"
cp "$work/new-build" "$feed/build"
minisign -S -s "$work/release.key" -m "$feed/build" -x "$work/build.minisig" \
  -t $'timestamp:1\tversion:1.3.0' >/dev/null
signature="$(base64 -w0 "$work/build.minisig")"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$feed" >"$work/feed.log" 2>&1 &
feed_pid=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/feed.log" | head -n 1)"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || fail "the loopback feed did not start: $(cat "$work/feed.log")"
for channel in stable canary; do
  cat >"$feed/desktop/$channel/latest.json" <<EOF
{"version": "1.3.0", "notes": "", "pub_date": "2026-12-01T00:00:00Z",
 "platforms": {"linux-$(uname -m)": {"url": "http://127.0.0.1:$port/build",
                                     "signature": "$signature"}}}
EOF
done

home="$work/home"
past_first_run "$home"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u TESSELLON_HOME \
  HOME="$home" SHELL=/bin/sh TESSELLON_DESKTOP_CLI="$standin" \
  TESSELLON_STANDIN_SCENARIO="$scenario" TESSELLON_DESKTOP_RESOURCES="$work/resources" \
  TESSELLON_RELEASES_URL="http://127.0.0.1:$port/" APPIMAGE="$image" \
  no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost \
  setsid "$app" tessellon://updates/check >"$log" 2>&1 &
pid=$!
group=$pid
wait_for_log "$log" "$pid" "main finished loading This machine's workbench" 60
read -r x y _ _ < <("$probe" window Tessellon) || fail "no window titled Tessellon"
# Below the menu bar, where the app menu opens over the page.
region=("$((x + 4))" "$((y + 40))" 240 150)
settled_grab "$probe" "${region[@]}" "$work/closed.ppm"

# open_app_menu FILE: opens the app menu (About, Check for Updates…, Restart to Update) and grabs
# it into FILE once it shows.
open_app_menu() {
  "$probe" click "$((x + 30))" "$((y + 12))"
  settled_grab "$probe" "${region[@]}" "$1" "$work/closed.ppm"
}
# close_app_menu FILE: closes the menu grabbed into FILE and waits until it no longer shows.
close_app_menu() {
  "$probe" key Escape
  for _ in $(seq 1 300); do
    "$probe" grab "${region[@]}" "$work/now.ppm"
    cmp -s "$1" "$work/now.ppm" || return 0
    sleep 0.1
  done
  fail "the app menu did not close"
}
# choose N: the Nth item of the open menu.
choose() {
  for _ in $(seq 1 "$1"); do "$probe" key Down; done
  "$probe" key Return
}

open_app_menu "$work/menu-before.ppm"
choose 2
wait_for_log "$log" "$pid" "Tessellon 1\.3\.0 downloaded; installs on restart or quit" 60
grep -q "old build" "$image" || fail "the installed file changed before the restart"
# "Restart to Update" is placed on the main thread after the download: open the menu until it
# shows more than before.
for _ in $(seq 1 100); do
  open_app_menu "$work/menu.ppm"
  cmp -s "$work/menu-before.ppm" "$work/menu.ppm" || break
  close_app_menu "$work/menu.ppm"
  sleep 0.1
done
cmp -s "$work/menu-before.ppm" "$work/menu.ppm" && fail "the menu never offered Restart to Update"
choose 3

# The app's process now runs the new build, which records what it got and ends.
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the app did not restart"
wait "$pid" || fail "the restarted build ended with $?"
pid=""
grep -q "restarting into $image" "$log" || fail "the app did not say it restarts into $image"
cmp -s "$image" "$work/new-build" || fail "the installed file is not the new build"
[[ "$(stat -c %a "$image")" == 755 ]] || fail "the installed file lost its mode"
[[ "$(cat "$work/restarted.args" 2>/dev/null)" == "tessellon://updates/check" ]] ||
  fail "the restarted build got: $(cat "$work/restarted.args" 2>/dev/null || echo nothing)"
grep -q "(uint32 1,)" "$work/restarted.name" ||
  fail "the single-instance name was not free for the new build: $(cat "$work/restarted.name")"
ls -A "$work" | grep -q '\.update-' && fail "a temporary file was left beside the installed one"
[[ -n "${UPDATE_E2E_SHOW_LOG:-}" ]] && cat "$log"
echo "ok"

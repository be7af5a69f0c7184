#!/usr/bin/env bash
# The network never holds up quitting, and an update leaves nothing behind. Against a loopback
# feed that stops sending mid-way:
# - SIGTERM (as Quit) while the build downloads, and while the feed is asked: the app is gone
#   with exit code 0, after its exit work ("app.quit" reaches the tool), and $APPIMAGE is
#   byte-identical and executable, with no temporary file beside it;
# - SIGTERM while the feed's name is looked up, and the lookup takes a minute (a stand-in of the
#   system's lookup, preloaded): the app is gone, with 0;
# "Gone" is judged against a quit with nothing of the network's under way, timed first in the
# same run: at most four times as long and 2 s more (30 s at most), where a quit that waited on
# the network would wait a minute or for ever, however busy the machine is;
# - SIGKILL while the build is written: $APPIMAGE stays whole and executable, and the next start
#   removes the temporary file (and says so).
#   update_quit.sh APP STANDIN_TOOL SOURCE_DIR SLOW_LOOKUP_LIBRARY
set -euo pipefail
source "$(dirname "$0")/app_log.sh"
app="$1"
standin="$2"
source_dir="$3"
slow_lookup="$4"
work="$(mktemp -d)"
log="$work/app.log"
pid=""
feed_pid=""
scenario="$(bash "$source_dir/scripts/standin_scenario.sh" "$work/standin" 120000)"

cleanup() {
  if [[ -n "$pid" ]]; then
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [[ -n "$feed_pid" ]]; then
    kill -TERM "$feed_pid" 2>/dev/null || true
    wait "$feed_pid" 2>/dev/null || true
  fi
  stop_standin_service "$work/standin" "$scenario"
  # A killed app cannot end its tool runs (each has a session of its own): what carries this
  # run's scenario is ended here.
  for left_run in $(processes_with_env "TESSELLON_STANDIN_SCENARIO=$scenario"); do
    kill -KILL "$left_run" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The usage events go to the tool (usage data on, as Settings turns it on), which records its runs.
python3 - "$scenario" "$work/record.jsonl" <<'EOF'
import json, sys
path, record = sys.argv[1], sys.argv[2]
scenario = json.load(open(path))
scenario["record"] = record
json.dump(scenario, open(path, "w"))
EOF
touch "$work/standin/usage-data-on"

minisign -G -f -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
mkdir -p "$work/resources" "$work/apps"
sed -n 2p "$work/release.pub" >"$work/resources/updater.pub"
image="$work/apps/Tessellon.AppImage"
printf '#!/bin/sh\necho old build\n' >"$image"
chmod 0755 "$image"
cp "$image" "$work/old-build"
head -c 200000 /dev/urandom >"$work/build"
minisign -S -s "$work/release.key" -m "$work/build" -x "$work/build.minisig" \
  -t $'timestamp:1\tversion:1.3.0' >/dev/null
signature="$(base64 -w0 "$work/build.minisig")"

# The feed: the release on both channels, and a build that stops after its first 64 KiB. While
# $work/feed-stalls exists the feed itself stops after a few bytes.
cat >"$work/feed.py" <<'EOF'
import http.server, os, sys, time
work, signature = sys.argv[1], sys.argv[2]
class Feed(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def stall(self, body, sent):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:sent])
        self.wfile.flush()
        time.sleep(600)
    def do_GET(self):
        with open(os.path.join(work, "requests"), "a") as requests:
            requests.write(self.path + "\n")
        if self.path.endswith("/latest.json"):
            port = self.server.server_address[1]
            body = ('{"version": "1.3.0", "notes": "", "pub_date": "2026-12-01T00:00:00Z", '
                    '"platforms": {"linux-%s": {"url": "http://127.0.0.1:%d/build", '
                    '"signature": "%s"}}}' % (os.uname().machine, port, signature)).encode()
            if os.path.exists(os.path.join(work, "feed-stalls")):
                self.stall(body, 10)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/build":
            self.stall(open(os.path.join(work, "build"), "rb").read(), 65536)
        else:
            self.send_error(404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Feed)
server.daemon_threads = True
print("port", server.server_address[1], flush=True)
server.serve_forever()
EOF
python3 -u "$work/feed.py" "$work" "$signature" >"$work/feed.log" 2>&1 &
feed_pid=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$work/feed.log" | head -n 1)"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || fail "the loopback feed did not start: $(cat "$work/feed.log")"

home="$work/home"
past_first_run "$home"
# start_app [ENV...]: a run of the app with the feed, the key and $APPIMAGE, and ENV (NAME=VALUE)
# on top; `pid` is its pid.
start_app() {
  : >"$log"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u TESSELLON_HOME \
    HOME="$home" SHELL=/bin/sh TESSELLON_DESKTOP_CLI="$standin" \
    TESSELLON_STANDIN_SCENARIO="$scenario" TESSELLON_DESKTOP_RESOURCES="$work/resources" \
    TESSELLON_RELEASES_URL="http://127.0.0.1:$port" APPIMAGE="$image" \
    no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost \
    "$@" setsid "$app" >"$log" 2>&1 &
  pid=$!
}
staged() { ls -A "$work/apps" | grep '^\.Tessellon\.AppImage\.update-' || true; }
image_is_old() {
  cmp -s "$image" "$work/old-build" || fail "$1: \$APPIMAGE changed"
  [[ -x "$image" ]] || fail "$1: \$APPIMAGE is no longer executable"
}
# quit_within CASE LIMIT_MS: SIGTERM, then the app must be gone within LIMIT_MS, with 0, after its
# exit work; `quit_ms` is how long it took.
quit_within() {
  : >"$work/record.jsonl"
  local started status="" waited=0
  started="$(date +%s%N)"
  kill -TERM "$pid"
  while ((waited <= $2)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      set +e
      wait "$pid"
      status=$?
      set -e
      break
    fi
    sleep 0.1
    waited=$((($(date +%s%N) - started) / 1000000))
  done
  [[ -n "$status" ]] || fail "$1: the app still ran $2 ms after it was asked to quit"
  quit_ms=$((($(date +%s%N) - started) / 1000000))
  echo "$1: quit took $quit_ms ms (bound $2 ms)"
  [[ "$status" == 0 ]] || fail "$1: the app ended with $status"
  grep -F '"verb":"desktop track"' "$work/record.jsonl" | grep -qF 'app.quit' ||
    fail "$1: the exit work did not run (app.quit never reached the tool)"
  kill -KILL -- "-$pid" 2>/dev/null || true
  pid=""
  image_is_old "$1"
}

# A quit with nothing of the network's under way (before the automatic check, 15 s after boot):
# its time bounds the others. Its own bound only ends a quit that hangs.
start_app
wait_for_log "$log" "$pid" "local service" 60
quit_within "nothing under way" 60000
bound=$((quit_ms * 4 + 2000))
((bound <= 30000)) || bound=30000

# Quit while the build downloads (the automatic check, 15 s after boot, downloads at once).
start_app
wait_for_log "$log" "$pid" "notice: Downloading update" 60
for _ in $(seq 1 100); do
  [[ -n "$(staged)" ]] && break
  sleep 0.1
done
[[ -n "$(staged)" ]] || fail "the download wrote no temporary file beside \$APPIMAGE"
sleep 0.5
quit_within "a stalled download" "$bound"
[[ -z "$(staged)" ]] || fail "a stalled download left $(staged) behind"

# Quit while the feed is asked.
touch "$work/feed-stalls"
: >"$work/requests"
start_app
for _ in $(seq 1 600); do
  grep -q "latest.json" "$work/requests" && break
  kill -0 "$pid" 2>/dev/null || fail "the app ended before it asked the feed"
  sleep 0.1
done
grep -q "latest.json" "$work/requests" || fail "the feed was never asked"
sleep 0.5
quit_within "a stalled check" "$bound"
rm -f "$work/feed-stalls"

# Quit while the feed's name is looked up, and the lookup hangs.
start_app LD_PRELOAD="$slow_lookup" SLOW_LOOKUP_SUFFIX=.lookup-hangs.test \
  SLOW_LOOKUP_MARK="$work/lookup-asked" TESSELLON_RELEASES_URL=https://feed.lookup-hangs.test \
  NO_PROXY='*' no_proxy='*'
for _ in $(seq 1 600); do
  [[ -e "$work/lookup-asked" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "the app ended before it looked up the feed's name"
  sleep 0.1
done
[[ -e "$work/lookup-asked" ]] || fail "the feed's name was never looked up"
quit_within "a hanging name lookup" "$bound"

# A kill while the build is written, then the next start.
start_app
for _ in $(seq 1 600); do
  [[ -n "$(staged)" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "the app ended before it downloaded"
  sleep 0.1
done
left="$(staged)"
[[ -n "$left" ]] || fail "the download wrote no temporary file beside \$APPIMAGE"
sleep 0.5
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
kill -KILL -- "-$pid" 2>/dev/null || true
pid=""
image_is_old "a kill"
[[ "$(staged)" == "$left" ]] || fail "the kill should have left $left behind"
# A file of another pattern beside it is not the app's to remove.
touch "$work/apps/.Tessellon.AppImage.update-keep.me"
start_app
wait_for_log "$log" "$pid" "removed an update file a previous run left behind: .*/$left" 60
[[ -z "$(ls -A "$work/apps" | grep -F "$left" || true)" ]] || fail "$left is still there"
[[ -e "$work/apps/.Tessellon.AppImage.update-keep.me" ]] || fail "a file not of the app's pattern was removed"
wait_for_log "$log" "$pid" "main finished loading This machine.s workbench" 60
quit_within "the start after a kill" "$bound"
echo "ok"

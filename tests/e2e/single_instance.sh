#!/usr/bin/env bash
# The app starts under Xvfb and a session bus, its page pulls its state over the command bridge,
# and a second start hands its tessellon:// link to the first one, says so in a line, and exits 0.
# The first start removes the download folders a killed run left behind; the second one touches
# nothing there.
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
parts="$XDG_CACHE_HOME/org.tessellon.desktop/downloads"
# leftover NAME: a download folder with its partial file, as a killed run leaves it.
leftover() {
  mkdir -p -m 700 "$parts/$1"
  echo partial >"$parts/$1/report.pdf.wkdownload"
  touch -d '1 hour ago' "$parts/$1"
}
leftover Left01
mkdir -p "$parts/not-a-part"

"$app" >"$work/first.log" 2>&1 &
first=$!

wait_for_log "$work/first.log" "$first" "main pulled its first page state"
test -f "$XDG_CONFIG_HOME/org.tessellon.desktop/settings.json"
log="$work/first.log"
wait_for_log "$work/first.log" "$first" "removed download folders a previous run left behind in .*: Left01$"
[[ ! -e "$parts/Left01" ]] || fail "the leftover download folder is still there"
[[ -d "$parts/not-a-part" ]] || fail "a folder of another name was removed"
leftover Left02

set +e
# Without a display of its own: handing links over needs none.
timeout 30 env -u DISPLAY "$app" "tessellon://updates/check" >"$work/second.log" 2>&1
status=$?
set -e
if [[ $status -ne 0 ]]; then echo "the second start exited with $status"; cat "$work/second.log"; exit 1; fi
grep -qxF "Handed to the running Tessellon: tessellon://updates/check" "$work/second.log" ||
  { echo "the second start does not say where its link went:"; cat "$work/second.log"; exit 1; }
# A deep link may not start an update check: the link reached the first instance and was judged.
wait_for_log "$work/first.log" "$first" "ignored an update-check link outside the local workbench"
if grep -qF "main pulled its first page state" "$work/second.log"; then
  echo "the second start opened a window of its own"; exit 1
fi
[[ -d "$parts/Left02" ]] || fail "the second start swept the download folders"
echo "ok"

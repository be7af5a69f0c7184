#!/usr/bin/env bash
# shellcheck disable=SC2034  # sudo_cmd and the bound are read by apt_get
# The set-up's apt-get while another package manager holds apt's locks: it says at once that it
# waits, tries again until the lock is free, and gives up within its bound in all, also when apt
# itself waits for the dpkg lock (DPkg::Lock::Timeout). A stand-in apt-get takes a lock file that
# this test holds; the bound and the period are cut down so that the test is short.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/apt_locks.sh"

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

work="$(mktemp -d)"
holder=""
release() {
  if [[ -n "$holder" ]]; then kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; fi
  holder=""
}
trap 'release; rm -rf "$work"' EXIT
lock="$work/lock"
: >"$lock"

# apt-get as apt behaves: `update` fails at once on a held lock (the package lists' lock), other
# commands wait for it up to DPkg::Lock::Timeout seconds, noting that they wait. Each run is noted
# with its timeout in the calls file; "fail" as a command is an error other than a lock.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<EOF
#!/usr/bin/env bash
timeout=0
while [[ \$1 == -o ]]; do
  [[ \$2 == DPkg::Lock::Timeout=* ]] && timeout="\${2#*=}"
  shift 2
done
echo "\$1 \$timeout" >>"$work/calls"
[[ \$1 == fail ]] && { echo "E: Unable to locate package fail" >&2; exit 100; }
[[ \$1 == update ]] && timeout=0
if ((timeout > 0)) && ! flock -n "$lock" true; then
  echo "Waiting for cache lock: Could not get lock $lock. It is held by process 1 (apt)" >&2
fi
if flock -w "\$timeout" "$lock" true; then echo done; exit 0; fi
echo "E: Could not get lock $lock. It is held by process 1 (apt)" >&2
exit 100
EOF
chmod +x "$work/bin/apt-get"
export PATH="$work/bin:$PATH"
sudo_cmd=()
apt_lock_bound=3
apt_lock_period=1

# hold: holds the lock until `release`, as another package manager would; returns once it is held.
hold() {
  (exec 8>>"$lock"; flock 8; : >"$work/held-now"; exec sleep 600) &
  holder=$!
  until [[ -e "$work/held-now" ]]; do sleep 0.05; done
  rm -f "$work/held-now"
}
# run_apt ARGS: apt_get ARGS in the background, its status in $work/status, its stderr in $work/err.
run_apt() {
  : >"$work/calls"
  : >"$work/err"
  (status=0; apt_get "$@" >/dev/null 2>"$work/err" || status=$?; echo "$status" >"$work/status") &
  runner=$!
}
# run_apt_on_test_clock ARGS: as run_apt, with the set-up's clock the test's own: it stands still
# while the tries run, and each pause, noted in $work/pauses with whether the wait was said by
# then, moves it on at once. So the bound is judged by what the set-up decided, not by how long a
# busy machine took to run the tries.
run_apt_on_test_clock() {
  : >"$work/calls"
  : >"$work/err"
  : >"$work/pauses"
  (
    test_clock=0
    apt_lock_now() { echo "$test_clock"; }
    sleep() {
      local said=unsaid
      if grep -q "waiting for it to finish (at most 3 seconds)" "$work/err"; then said=said; fi
      echo "$1 $said" >>"$work/pauses"
      test_clock=$((test_clock + $1))
    }
    status=0; apt_get "$@" >/dev/null 2>"$work/err" || status=$?; echo "$status" >"$work/status"
  ) &
  runner=$!
}
# waiting_said_while_running: the waiting line shows while apt_get still runs.
waiting_said_while_running() {
  while kill -0 "$runner" 2>/dev/null; do
    grep -q "waiting for it to finish (at most" "$work/err" && return 0
    sleep 0.05
  done
  return 1
}

# Free locks: one try, nothing said.
run_apt install -y x; wait "$runner"
[[ "$(cat "$work/status")" == 0 && ! -s "$work/err" && "$(cat "$work/calls")" == "install 0" ]] ||
  fail "with free locks: status $(cat "$work/status"), calls $(cat "$work/calls"), said $(cat "$work/err")"

# Another error is no lock: it shows at once, without waiting.
run_apt fail; wait "$runner"
[[ "$(cat "$work/status")" == 100 && "$(cat "$work/calls")" == "fail 0" ]] &&
  grep -qF "Unable to locate package" "$work/err" && ! grep -q waiting "$work/err" ||
  fail "another error: status $(cat "$work/status"), calls $(cat "$work/calls"), said $(cat "$work/err")"

# A lock held throughout: said at once, given up once the bound has passed, for the lists' lock
# (tried every period) and for the dpkg lock (apt waits only for what is left of the bound).
for command in update install; do
  hold
  run_apt_on_test_clock "$command"
  wait "$runner"
  release
  [[ "$(cat "$work/status")" == 100 ]] || fail "$command: status $(cat "$work/status") on a held lock"
  [[ -s "$work/pauses" ]] || fail "$command: gave up without a pause"
  ! grep -qv " said$" "$work/pauses" || fail "$command: paused before the wait was said: $(cat "$work/pauses")"
  pauses="$(awk '{ s += $1; if ($1 > 1) long = 1 } END { print s + 0 (long ? " long" : "") }' "$work/pauses")"
  [[ "$pauses" != *long ]] || fail "$command: a pause was longer than the period: $(cat "$work/pauses")"
  grep -qF "apt's locks were still held after 3 seconds" "$work/err" &&
    grep -qF "E: Could not get lock" "$work/err" ||
    fail "$command: the end of the wait does not say why: $(cat "$work/err")"
  ! grep -q "Waiting for cache lock" "$work/err" || fail "$command: apt's waiting notes were shown"
  [[ "$(grep -c waiting "$work/err")" == 1 ]] || fail "$command: the wait was said more than once"
  # The first try does not wait; the others wait at most what is left, never past the bound.
  [[ "$(head -n 1 "$work/calls")" == "$command 0" ]] || fail "$command: the first try waited"
  waits="$(awk '{ s += $2 } END { print s }' "$work/calls")"
  ((waits <= 3)) || fail "$command: apt was let wait $waits s in all: $(cat "$work/calls")"
  ((${pauses% *} <= 3)) || fail "$command: paused ${pauses% *} s in all: $(cat "$work/pauses")"
done
((waits >= 1)) || fail "install: apt was never let wait for the lock itself"

# A lock freed within the bound: said, then the try after goes through. It is freed once the
# wait is said, however long the machine took to get there; the bound is the real one, so that
# a busy machine cannot run it out first.
hold
apt_lock_bound=600
run_apt update
waiting_said_while_running || fail "a lock freed later: the wait was not said"
release
wait "$runner"
apt_lock_bound=3
[[ "$(cat "$work/status")" == 0 ]] || fail "a lock freed later: status $(cat "$work/status"): $(cat "$work/err")"
! grep -q "still held" "$work/err" || fail "a lock freed later was reported as held"

# The real bound in words.
[[ "$(apt_lock_words 600)" == "10 minutes" ]] || fail "600 s reads $(apt_lock_words 600)"

exit "$failed"

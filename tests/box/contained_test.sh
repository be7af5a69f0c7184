#!/usr/bin/env bash
# The test box (contained.sh) run on small tests: what a test leaves running fails it and is
# ended, wherever it went (a session of its own, a clean environment, sshd's sessions, after the
# test itself was killed); a test that leaves nothing keeps its own exit status.
#   contained_test.sh SUBREAPER HANDLER_DATA LOOPBACK_SSHD
set -u
subreaper="$1"
handler_data="$2"
loopback_sshd="$3"
box="$(dirname "${BASH_SOURCE[0]}")/contained.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessellon-box-test-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs SCRIPT as a test in a box of its own (a short grace: these tests leave on purpose).
# Sets `status` and `said` (the box's standard error).
in_box() {
  TESSELLON_TEST_BOX_GRACE=1 "$subreaper" bash "$box" "$handler_data" bash -c "$1" 2>"$work/said"
  status=$?
  said="$(cat "$work/said")"
}

# True while the process PID runs a command line holding TEXT.
runs() {
  local pid="$1" text="$2" command
  command="$( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)" || return 1
  [[ "$command" == *"$text"* ]]
}

# Each case: a name, the test's script, its expected status, and a process it leaves (the
# script writes that one's pid to $work/pid), empty when it leaves none.
check() {
  local name="$1" script="$2" expected="$3" leaves="$4"
  rm -f "$work/pid"
  in_box "$script"
  [[ "$status" == "$expected" ]] || fail "$name: status $status, expected $expected; box said: $said"
  if [[ -n "$leaves" ]]; then
    [[ "$said" == *"the test left processes running"*"$leaves"* ]] ||
      fail "$name: the box did not name $leaves; it said: $said"
    local pid
    pid="$(cat "$work/pid" 2>/dev/null)"
    [[ -n "$pid" ]] || fail "$name: the test wrote no pid"
    [[ -n "$pid" ]] && runs "$pid" "$leaves" && {
      fail "$name: $leaves still runs after the box"
      kill -KILL "$pid"
    }
  elif [[ "$said" == *"left processes"* ]]; then
    fail "$name: the box saw a leftover: $said"
  fi
  return 0
}

export work LOOPBACK_SSHD="$loopback_sshd"
check "nothing left keeps the test's status" 'exit 3' 3 ""
check "a process that ends on its own shortly is no leftover" \
  '(sleep 0.3 &); exit 0' 0 ""
check "a marked child left running" \
  'sleep 611 & echo $! >"$work/pid"; exit 0' 1 "sleep 611"
check "an orphan in a session of its own with a clean environment" \
  '(env -i setsid sleep 612 </dev/null >/dev/null 2>&1 & echo $! >"$work/pid"); exit 0' 1 "sleep 612"
check "what a test killed at its time limit left" \
  '(env -i setsid sleep 613 </dev/null >/dev/null 2>&1 & echo $! >"$work/pid"); kill -KILL $$' \
  137 "sleep 613"

# sshd's sessions, with its listener gone: they run in sessions of their own, with sshd's clean
# environment, so nothing marks them. Here the harness's keeper and the loopback sshd holding it
# are killed at once, the way a box that missed them would find them.
sshd_case='
  mkfifo "$work/hold"
  "$LOOPBACK_SSHD" HOME="$work" <"$work/hold" >"$work/server" &
  holder=$!
  exec 3>"$work/hold"
  for _ in $(seq 1 200); do [[ -s "$work/server" ]] && break; sleep 0.05; done
  [[ -s "$work/server" ]] || exit 77
  ssh="$(sed -n "s/.*\"ssh\": \"\\([^\"]*\\)\".*/\\1/p" "$work/server")"
  "$ssh" tessellon-sshd "setsid sleep 614 </dev/null >/dev/null 2>&1 & echo \$! >$work/pid; echo started; exec sleep 615" >"$work/session" &
  for _ in $(seq 1 200); do grep -q started "$work/session" && break; sleep 0.05; done
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    rest="${line##*) }"; rest="${rest#* }"
    [[ "${rest%% *}" == "$holder" ]] && kill -KILL "${line%% *}"
  done
  kill -KILL "$holder"
  exit 0'
if [[ -x /usr/sbin/sshd ]]; then
  check "sshd's sessions, their listener gone" "$sshd_case" 1 \
    "sleep 614"
  [[ "$said" == *"sleep 615"* ]] || fail "sshd's sessions: the session itself was not named: $said"
  [[ "$said" == *"sshd: "* ]] || fail "sshd's sessions: the connection was not named: $said"
else
  echo "no sshd here: the case of sshd's sessions is left out" >&2
fi

# The test's TMPDIR: a fresh folder in the box's own, which goes with the box however the test
# ended, also what the test made unwritable for itself; so does its other disk on /dev/shm.
tmp_case='
  echo "$TMPDIR" >"$work/tmpdir"; echo "${TESSELLON_TEST_OTHER_DISK:-}" >"$work/other"
  [[ "$TMPDIR" == */tessellon-box-*/tmp && -d "$TMPDIR" && -z "$(ls -A "$TMPDIR")" ]] || exit 9
  mkdir "$TMPDIR/kept"; echo secret >"$TMPDIR/kept/good.key"; chmod 500 "$TMPDIR/kept"
  if [[ -d /dev/shm ]]; then
    [[ "$TESSELLON_TEST_OTHER_DISK" == /dev/shm/tessellon-box-* ]] || exit 8
    mkdir "$TESSELLON_TEST_OTHER_DISK/part"; chmod 500 "$TESSELLON_TEST_OTHER_DISK/part"
  fi
  exit 4'
check "the test's own TMPDIR and other disk" "$tmp_case" 4 ""
tmpdir="$(cat "$work/tmpdir")"
other="$(cat "$work/other")"
[[ -n "$tmpdir" && ! -e "$(dirname "$tmpdir")" ]] || fail "the test's TMPDIR ($tmpdir) was left"
[[ -z "$other" || ! -e "$other" ]] || fail "the test's other disk ($other) was left"

# as_ctest_kills PID: CTest's kill at the time limit: the process stopped, then its descendants
# the same way, each killed.
as_ctest_kills() {
  kill -STOP "$1" 2>/dev/null
  local stat line rest
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    rest="${line##*) }"; rest="${rest#* }"
    [[ "${rest%% *}" == "$1" ]] && as_ctest_kills "${line%% *}"
  done
  kill -KILL "$1" 2>/dev/null
}
# until_true SECONDS COMMAND...: waits until COMMAND holds, at most that long; its status.
until_true() {
  local tries=$(($1 * 20))
  shift
  until "$@"; do
    ((--tries > 0)) || return 1
    sleep 0.05
  done
}
gone() { [[ ! -e "$1" ]]; }
sleeping() { pgrep -f "sleep $1" >/dev/null; }

# The box killed with its whole tree, as CTest does at the time limit: its folder goes anyway,
# with what the test wrote there, and what the test started is ended.
: >"$work/tmpdir"
: >"$work/other"
TESSELLON_TEST_BOX_GRACE=1 "$subreaper" bash "$box" "$handler_data" bash -c '
  echo secret >"$TMPDIR/good.key"; echo "${TESSELLON_TEST_OTHER_DISK:-}" >"$work/other"
  echo "$TMPDIR" >"$work/tmpdir"; exec sleep 616' 2>/dev/null &
killed_box=$!
if until_true 60 test -s "$work/tmpdir" && until_true 60 sleeping 616; then
  tmpdir="$(cat "$work/tmpdir")"
  as_ctest_kills "$killed_box"
  wait "$killed_box" 2>/dev/null
  # The sweeper removes the folder once the box has ended; the bound only ends a failing test.
  until_true 60 gone "$(dirname "$tmpdir")" || fail "a killed box left its folder $(dirname "$tmpdir")"
  other="$(cat "$work/other")"
  [[ -z "$other" ]] || until_true 60 gone "$other" || fail "a killed box left its other disk $other"
  ! sleeping 616 || fail "a killed box left its test running"
else
  fail "the box to be killed never started its test"
  kill -KILL "$killed_box" 2>/dev/null
fi

# TESSELLON_TEST_TIMEOUT: a limit shorter than CTest's, the test ended and failed at it.
TESSELLON_TEST_TIMEOUT=1 in_box 'exec sleep 617'
[[ "$status" != 0 && "$said" == *"ran past its limit of 1 s"* ]] ||
  fail "a test past TESSELLON_TEST_TIMEOUT: status $status, the box said: $said"
! sleeping 617 || fail "a test past TESSELLON_TEST_TIMEOUT still runs"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "all cases passed"

# shellcheck shell=bash
# Sourced by setup.sh: apt-get that waits while another package manager holds apt's locks.

# How long apt_get waits for the locks in all, and how often it tries the package lists' lock.
apt_lock_bound=600
apt_lock_period=5

# apt_lock_now: the clock apt_get's bound is judged by, in seconds (bash's own).
apt_lock_now() { echo "$SECONDS"; }

# apt_lock_words SECONDS: the time in words ("10 minutes", "3 seconds").
apt_lock_words() {
  if (($1 >= 60 && $1 % 60 == 0)); then echo "$(($1 / 60)) minutes"; else echo "$1 seconds"; fi
}

# apt_get ARGS: apt-get ARGS as root (through the caller's sudo_cmd array). apt waits for the
# dpkg lock by itself (DPkg::Lock::Timeout), silently, but not for the package lists' lock that
# `apt-get update` takes. So the first try does not wait; when it fails on a lock this says so at
# once, and the next tries let apt wait only for what is left of apt_lock_bound, the lists' lock
# tried again every apt_lock_period seconds. Past the bound the last error stands.
# shellcheck disable=SC2154  # sudo_cmd is the caller's
apt_get() {
  local err shown status deadline left=0 said=""
  err="$(mktemp)"
  deadline=$(($(apt_lock_now) + apt_lock_bound))
  while true; do
    status=0
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" "$@" \
      2>"$err" || status=$?
    left=$((deadline - $(apt_lock_now)))
    # apt's own notes while it waited are said already.
    shown="$(grep -v 'Waiting for cache lock' "$err" || true)"
    if [[ "$status" == 0 ]] || ! grep -q 'Could not get lock' <<<"$shown" || ((left <= 0)); then
      if [[ -n "$shown" ]]; then echo "$shown" >&2; fi
      rm -f "$err"
      if [[ "$status" != 0 && -n "$said" ]] && ((left <= 0)); then
        echo "setup.sh: apt's locks were still held after $(apt_lock_words "$apt_lock_bound");" \
          "run it again once the other package manager has finished." >&2
      fi
      return "$status"
    fi
    if [[ -z "$said" ]]; then
      said=1
      echo "setup.sh: another package manager holds apt's locks; waiting for it to finish" \
        "(at most $(apt_lock_words "$apt_lock_bound"))…" >&2
    fi
    sleep "$((left < apt_lock_period ? left : apt_lock_period))"
    left=$((deadline - $(apt_lock_now)))
    ((left > 0)) || left=0
  done
}

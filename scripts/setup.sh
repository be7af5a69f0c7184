#!/usr/bin/env bash
# Installs on Debian 12 what building and running the app needs (run.sh, install.sh), and with
# --tests also the test tools (test.sh): the browser of the page tests, clang for fuzzing, sshd,
# minisign and the test and benchmark libraries. --sshd adds only the OpenSSH server and client
# (other_machine.sh). Idempotent: with nothing to install it asks the package database once and
# prints nothing; apt-get update runs only when a package is missing. While another package
# manager holds apt's locks it says so at once and waits (up to ten minutes in all).
#   scripts/setup.sh [--tests] [--sshd]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev
  desktop-file-utils
  # A display and a session bus for machines without a desktop (xvfb-run, dbus-run-session),
  # and xdotool, which stands in for the keyboard, the mouse and the window manager there.
  xvfb xauth dbus dbus-bin xdotool
)
sshd_packages=(openssh-server openssh-client)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  minisign procps chromium
)
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tests) packages+=("${sshd_packages[@]}" "${test_packages[@]}") ;;
    --sshd) packages+=("${sshd_packages[@]}") ;;
    *) echo "setup.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
# The page needs Node.js 20.19 or later: the system's when it is that new, else a pinned copy.
source "$here/scripts/node_tools.sh"
tools="$here/.tools"
npm_program="$(page_npm "$tools")" || packages+=(curl ca-certificates)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# One question to the package database for all of them; a package it does not know is missing.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [[ "$status" == installed ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package}\t${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

source "$here/scripts/apt_locks.sh"

if [ "${#missing[@]}" -gt 0 ]; then
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

if [[ -z "$npm_program" ]]; then
  install_pinned_node "$tools" || exit 1
  npm_program="$tools/node/bin/npm"
fi

# The page's npm packages: installed again only when package-lock.json changed since the last
# install, which the stamp beside node_modules remembers (a copy of the lock it installed).
pages="$here/pages"
stamp="$pages/.node_modules.stamp"
if [ -f "$pages/package-lock.json" ]; then
  if [ ! -d "$pages/node_modules" ] || ! cmp -s "$pages/package-lock.json" "$stamp"; then
    rm -f "$stamp"
    (cd "$pages" && "$npm_program" ci --no-audit --no-fund --loglevel=error)
    cp "$pages/package-lock.json" "$stamp"
  fi
elif [ -f "$pages/package.json" ]; then
  (cd "$pages" && "$npm_program" install --no-audit --no-fund --loglevel=error)
fi

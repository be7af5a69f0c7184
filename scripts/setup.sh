#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12.
# Idempotent: safe to run again; apt-get update runs once per call, and only when a package is
# missing. Quiet when there is nothing to install.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  minisign openssh-server openssh-client
  xvfb xauth dbus dbus-bin procps chromium
  desktop-file-utils
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's npm packages: installed again only when package-lock.json changed since the last
# install, which the stamp beside node_modules remembers (a copy of the lock it installed).
pages="$here/pages"
stamp="$pages/.node_modules.stamp"
if [ -f "$pages/package-lock.json" ]; then
  if [ ! -d "$pages/node_modules" ] || ! cmp -s "$pages/package-lock.json" "$stamp"; then
    rm -f "$stamp"
    (cd "$pages" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$pages/package-lock.json" "$stamp"
  fi
elif [ -f "$pages/package.json" ]; then
  (cd "$pages" && npm install --no-audit --no-fund --loglevel=error)
fi

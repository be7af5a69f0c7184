#!/usr/bin/env bash
# Installs the app for the current user: a stripped tessellon-desktop in PREFIX/bin, its launcher
# entry (also the handler of tessellon:// links) and its icons; then refreshes the desktop's
# caches (update-desktop-database, the x-scheme-handler/tessellon default through xdg-mime or
# gio, gtk-update-icon-cache) so the launcher shows it and a browser's tessellon:// link opens
# it. PREFIX is ~/.local unless --prefix says otherwise; --build-dir installs what that folder
# holds instead of setting up and building first. scripts/uninstall.sh removes it again.
#   scripts/install.sh [--prefix DIR] [--build-dir DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${HOME:?}/.local"
build=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --prefix) prefix="${2:?--prefix needs a folder}"; shift 2 ;;
    --build-dir) build="${2:?--build-dir needs a folder}"; shift 2 ;;
    *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
# The launcher entry names the program by its path, which the entry's Exec line could not carry.
if [[ "$prefix" == *[[:space:]\"\\\`\$%]* ]]; then
  echo "install.sh: the folder $prefix has a space or one of \" \\ \` \$ % in its path" >&2
  exit 2
fi

if [[ -z "$build" ]]; then
  cd "$here"
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target tessellon-desktop
  build="$here/build"
fi

# Laid out in a folder of its own first: what lands there is exactly what the app installs, and
# is what scripts/uninstall.sh takes away again.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --strip >/dev/null
staged="$stage$prefix"
entry="share/applications/org.tessellon.desktop.desktop"
desktop-file-edit --set-key=Exec --set-value="$prefix/bin/tessellon-desktop %u" \
  --set-key=TryExec --set-value="$prefix/bin/tessellon-desktop" "$staged/$entry"
manifest="share/tessellon-desktop/installed-files"
mkdir -p "$staged/share/tessellon-desktop"
(cd "$staged" && find . -type f -printf '%P\n' | sort) >"$staged/$manifest"
echo "$manifest" >>"$staged/$manifest"
# A running copy keeps its old program file: the new one takes its name.
cp -R --remove-destination "$staged/." "$prefix/"

# The desktop's caches.
update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default org.tessellon.desktop.desktop x-scheme-handler/tessellon
else
  gio mime x-scheme-handler/tessellon org.tessellon.desktop.desktop >/dev/null
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -f -t "$prefix/share/icons/hicolor" || true
fi
echo "Installed Tessellon in $prefix (remove it with scripts/uninstall.sh)."

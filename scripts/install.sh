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
made="share/tessellon-desktop/made-by-install"
mkdir -p "$staged/share/tessellon-desktop"
: >"$staged/$made"
files="$(cd "$staged" && find . -type f -printf '%P\n')"
printf '%s\n%s\n' "$files" "$manifest" | sort >"$staged/$manifest"

# What the install makes beyond its files, noted for uninstall.sh to take away again once it is
# empty: folders, the desktop's caches, and the mimeapps.list or its [Default Applications]
# section that holds the tessellon:// default. The notes of an earlier install stay.
notes=""
if [[ -f "$prefix/$made" ]]; then notes="$(cat "$prefix/$made")"; fi
note() { notes+="${notes:+$'\n'}$1"; }
while IFS= read -r folder; do
  [[ -d "$prefix/$folder" ]] || note "folder $folder"
done < <(cd "$staged" && find . -mindepth 1 -type d -printf '%P\n')
for cache in share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache; do
  [[ -e "$prefix/$cache" ]] || note "cache $cache"
done
lists=("${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
  "${XDG_DATA_HOME:-$HOME/.local/share}/applications/mimeapps.list")
had_list=()
had_section=()
for list in "${lists[@]}"; do
  if [[ -f "$list" ]]; then had_list+=(1); else had_list+=(""); fi
  if grep -qsxF '[Default Applications]' "$list"; then had_section+=(1); else had_section+=(""); fi
done

# A running copy keeps its old program file: the new one takes its name. The notes so far are
# written at once, so that a step below that fails loses none of an earlier install's.
cp -R --remove-destination "$staged/." "$prefix/"
if [[ -n "$notes" ]]; then sort -u <<<"$notes" >"$prefix/$made"; fi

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

for i in "${!lists[@]}"; do
  list="${lists[$i]}"
  if [[ -z "${had_list[$i]}" && -f "$list" ]]; then
    # xdg-mime begins a list it makes with a blank line.
    sed -i '/./,$!d' "$list"
    note "list $list"
  fi
  if [[ -z "${had_section[$i]}" ]] && grep -qsxF '[Default Applications]' "$list"; then
    note "section $list"
  fi
done
if [[ -n "$notes" ]]; then sort -u <<<"$notes" >"$prefix/$made"; fi
echo "Installed Tessellon in $prefix (remove it with scripts/uninstall.sh)."

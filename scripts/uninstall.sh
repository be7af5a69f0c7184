#!/usr/bin/env bash
# Removes what scripts/install.sh installed under PREFIX (~/.local unless --prefix says
# otherwise), as its list of files says, takes the x-scheme-handler/tessellon default away again
# and refreshes the desktop's caches. The app's settings, logs and the tool stay.
#   scripts/uninstall.sh [--prefix DIR]
set -euo pipefail
prefix="${HOME:?}/.local"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --prefix) prefix="${2:?--prefix needs a folder}"; shift 2 ;;
    *) echo "uninstall.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
manifest="$prefix/share/tessellon-desktop/installed-files"
if [[ ! -f "$manifest" ]]; then
  echo "uninstall.sh: Tessellon is not installed in $prefix (no $manifest)" >&2
  exit 1
fi

while IFS= read -r file; do
  # Only plain names below the prefix: a line never leads out of it.
  [[ -n "$file" && "$file" != /* && "/$file/" != */../* ]] || continue
  rm -f "$prefix/$file"
done <"$manifest"
rmdir "$prefix/share/tessellon-desktop" 2>/dev/null || true

# The tessellon:// default, wherever xdg-mime or gio wrote it.
for list in "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list" \
  "${XDG_DATA_HOME:-$HOME/.local/share}/applications/mimeapps.list"; do
  [[ -f "$list" ]] &&
    sed -i '/^x-scheme-handler\/tessellon=org\.tessellon\.desktop\.desktop;\{0,1\}$/d' "$list"
done
update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [[ -d "$prefix/share/icons/hicolor" ]]; then
  gtk-update-icon-cache -q -f -t "$prefix/share/icons/hicolor" || true
fi
echo "Removed Tessellon from $prefix."

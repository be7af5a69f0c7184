#!/usr/bin/env bash
# Removes what scripts/install.sh installed under PREFIX (~/.local unless --prefix says
# otherwise), as its list of files says, takes the x-scheme-handler/tessellon default away again
# and refreshes the desktop's caches. What the install made besides its files (folders, the
# caches, the mimeapps.list or its [Default Applications] section) goes too once nothing else
# is in it. The app's settings, logs and the tool stay.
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
# Read before the files go (it is one of them); an install before these notes has none.
notes=""
made="$prefix/share/tessellon-desktop/made-by-install"
if [[ -f "$made" ]]; then notes="$(cat "$made")"; fi
noted() { grep -qxF "$1" <<<"$notes"; }
# Only plain names below the prefix: a line never leads out of it.
below_prefix() { [[ -n "$1" && "$1" != /* && "/$1/" != */../* ]]; }

while IFS= read -r file; do
  below_prefix "$file" || continue
  rm -f "$prefix/$file"
done <"$manifest"
rmdir "$prefix/share/tessellon-desktop" 2>/dev/null || true

# The tessellon:// default, wherever xdg-mime or gio wrote it; a [Default Applications] section
# or a whole list the install made goes when nothing else is left in it.
for list in "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list" \
  "${XDG_DATA_HOME:-$HOME/.local/share}/applications/mimeapps.list"; do
  [[ -f "$list" ]] || continue
  sed -i '/^x-scheme-handler\/tessellon=org\.tessellon\.desktop\.desktop;\{0,1\}$/d' "$list"
  if noted "section $list"; then
    # Drops the section when it holds nothing, with the blank lines before it.
    kept="$(awk '
      /^[[:space:]]*$/ { blanks = blanks $0 "\n"; next }
      /^\[/ { held = ""; section = ($0 == "[Default Applications]")
              if (section) { held = blanks $0 "\n"; blanks = ""; next } }
      held != "" { printf "%s%s", held, blanks; held = ""; blanks = ""; print; next }
      { printf "%s", blanks; blanks = ""; print }
      END { if (held == "") printf "%s", blanks }' "$list")"
    printf '%s' "${kept:+$kept$'\n'}" >"$list"
  fi
  if noted "list $list" && ! grep -q '[^[:space:]]' "$list"; then rm -f "$list"; fi
done

applications="$prefix/share/applications"
if [[ -d "$applications" ]]; then
  update-desktop-database -q "$applications" 2>/dev/null || true
  # A cache the install made that lists no type any more.
  if noted "cache share/applications/mimeinfo.cache" &&
    ! grep -qvxE '\[MIME Cache\]|[[:space:]]*' "$applications/mimeinfo.cache" 2>/dev/null; then
    rm -f "$applications/mimeinfo.cache"
  fi
fi
hicolor="$prefix/share/icons/hicolor"
if [[ -d "$hicolor" ]]; then
  # An icon cache the install made goes with the last icon; any other is refreshed.
  if noted "cache share/icons/hicolor/icon-theme.cache" &&
    [[ -z "$(find "$hicolor" -type f ! -name icon-theme.cache -print -quit)" ]]; then
    rm -f "$hicolor/icon-theme.cache"
  elif command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -f -t "$hicolor" || true
  fi
fi

# The folders the install made, deepest first, as far as they are empty now.
while IFS= read -r folder; do
  below_prefix "$folder" || continue
  rmdir "$prefix/$folder" 2>/dev/null || true
done < <(sed -n 's/^folder //p' <<<"$notes" | sort -r)
echo "Removed Tessellon from $prefix."

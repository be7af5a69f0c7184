#!/usr/bin/env bash
# The README's install command for the current user, into a temporary prefix: a stripped program,
# a valid launcher entry that names it by its path, the icons with their cache, and the desktop's
# default for tessellon:// links; then the remove command takes all of it away again, with the
# folders, caches and mimeapps.list it made, and leaves alone what the user had there.
#   user_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$(realpath "$1")"
source_dir="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# The user's folders, so the desktop's lookups see only this install.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$prefix/share"
export XDG_DATA_DIRS="$work/no-system-data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

fail() { echo "$1"; find "$work" -type f | sort; exit 1; }
# gio's first line, which names the default (read whole: a pipe to head could cut gio off).
default_handler() {
  local all
  all="$(gio mime x-scheme-handler/tessellon)"
  echo "${all%%$'\n'*}"
}

bash "$source_dir/scripts/install.sh" --prefix "$prefix" --build-dir "$build" >/dev/null
program="$prefix/bin/tessellon-desktop"
entry="$prefix/share/applications/org.tessellon.desktop.desktop"
[[ -x "$program" ]] || fail "no program after install"
readelf -S "$program" | grep -q '\.debug_info' && fail "the installed program is not stripped"
built_size="$(stat -c %s "$build/src/tessellon-desktop")"
size="$(stat -c %s "$program")"
((size < built_size)) || fail "the installed program ($size bytes) is not smaller than the build's"
for s in 16 32 48 64 128 256 512; do
  [[ -f "$prefix/share/icons/hicolor/${s}x${s}/apps/org.tessellon.desktop.png" ]] ||
    fail "no ${s}px icon"
done
[[ -f "$prefix/share/icons/hicolor/scalable/apps/org.tessellon.desktop.svg" ]] || fail "no svg icon"
if command -v gtk-update-icon-cache >/dev/null 2>&1; then
  [[ -f "$prefix/share/icons/hicolor/icon-theme.cache" ]] || fail "the icon cache was not refreshed"
fi

desktop-file-validate "$entry" || fail "the entry does not validate"
grep -qxF "Exec=$program %u" "$entry" || fail "the entry does not start the installed program"
grep -qx 'MimeType=x-scheme-handler/tessellon;' "$entry" || fail "the entry takes no tessellon:// links"
grep -qxF 'x-scheme-handler/tessellon=org.tessellon.desktop.desktop;' \
  "$prefix/share/applications/mimeinfo.cache" || fail "the handler cache was not refreshed"
default="$(default_handler)"
[[ "$default" == *": org.tessellon.desktop.desktop" ]] ||
  fail "tessellon:// links do not go to the app: $default"
[[ "$(head -n 1 "$XDG_CONFIG_HOME/mimeapps.list")" == "[Default Applications]" ]] ||
  fail "the mimeapps.list the install made does not start with its section"

twice="$(sort "$prefix/share/tessellon-desktop/installed-files" | uniq -d)"
[[ -z "$twice" ]] || fail "the list of installed files names these twice: $twice"

# Again over itself (an update), then removed: nothing is left, no folder, cache or list either.
bash "$source_dir/scripts/install.sh" --prefix "$prefix" --build-dir "$build" >/dev/null
bash "$source_dir/scripts/uninstall.sh" --prefix "$prefix" >/dev/null
left="$(cd "$prefix" && find . -mindepth 1 | sort)"
[[ -z "$left" ]] || fail "left after removing: $left"
[[ ! -e "$XDG_CONFIG_HOME/mimeapps.list" ]] || fail "the install's mimeapps.list is left"
default="$(default_handler)"
[[ "$default" != *org.tessellon.desktop* ]] || fail "tessellon:// links still go to the app: $default"

# Where the user has files of their own, they stay as they were: a list of defaults, another
# app's entry for a type and its icon.
mkdir -p "$prefix/share/applications" "$prefix/share/icons/hicolor/48x48/apps"
printf '[Added Associations]\ntext/plain=other.desktop;\n' >"$XDG_CONFIG_HOME/mimeapps.list"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true\nMimeType=text/plain;\n' \
  >"$prefix/share/applications/other.desktop"
echo icon >"$prefix/share/icons/hicolor/48x48/apps/other.png"
own="$(cd "$work" && find prefix config -type f -print0 | sort -z | xargs -0 sha256sum)"
bash "$source_dir/scripts/install.sh" --prefix "$prefix" --build-dir "$build" >/dev/null
bash "$source_dir/scripts/uninstall.sh" --prefix "$prefix" >/dev/null
now="$(cd "$work" && find prefix config -type f ! -name '*.cache' -print0 | sort -z | xargs -0 sha256sum)"
[[ "$now" == "$own" ]] || fail "the user's own files changed: $now"
grep -q 'text/plain=other.desktop' "$prefix/share/applications/mimeinfo.cache" ||
  fail "the handler cache lost the other app"
grep -q 'x-scheme-handler/tessellon' "$prefix/share/applications/mimeinfo.cache" &&
  fail "the handler cache still names the app"
echo "ok"

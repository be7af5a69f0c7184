#!/usr/bin/env bash
# `cmake --install` lays the program, its launcher entry and its icons out under a prefix, and the
# entry passes desktop-file-validate where that tool is installed.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expect() { [[ -e "$prefix/$1" ]] || { echo "missing after install: $1"; find "$prefix" -type f; exit 1; }; }
expect bin/tessellon-desktop
expect share/applications/org.tessellon.desktop.desktop
expect share/icons/hicolor/scalable/apps/org.tessellon.desktop.svg
for size in 16 32 48 64 128 256 512; do
  expect "share/icons/hicolor/${size}x${size}/apps/org.tessellon.desktop.png"
done

entry="$prefix/share/applications/org.tessellon.desktop.desktop"
grep -qx 'MimeType=x-scheme-handler/tessellon;' "$entry" || { echo "no tessellon:// handler"; exit 1; }
grep -qx 'Exec=tessellon-desktop %u' "$entry" || { echo "the entry does not pass the link on"; exit 1; }
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$entry"
else
  echo "desktop-file-validate not installed: the entry's form is not checked"
fi
echo "ok"

#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop finds there: the
# executable, a valid desktop entry named after the identifier, and the icon it names.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/com.kovena.tarvio.desktop"
[ -x "$prefix/bin/tarvio" ] || { echo "no executable at $prefix/bin/tarvio"; exit 1; }
[ -f "$entry" ] || { echo "no desktop entry at $entry"; exit 1; }
desktop-file-validate "$entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
exec_name=$(sed -n 's/^Exec=//p' "$entry" | cut -d' ' -f1)
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || { echo "icon $icon not installed"; exit 1; }
[ -x "$prefix/bin/$exec_name" ] || { echo "Exec=$exec_name is not the installed executable"; exit 1; }
echo "installed: bin/tarvio, $(basename "$entry"), icon $icon"

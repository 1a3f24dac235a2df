#!/usr/bin/env bash
# The core's folders include one another one way only: each folder includes itself and the
# folders listed for it below, nothing else. And only the web-view layer (host/) and the web
# process's module (web_extension/) include GTK or WebKit.
# Usage: check_include_graph.sh SRC_DIR (apps/desktop/src)
set -euo pipefail
src=${1:?the source folder}
failures=0

declare -A allowed=(
  [support]="support"
  [commands]="commands support"
  [lib]="lib commands support"
  [context]="context support"
  [desktop]="desktop lib context commands support"
  [host]="host desktop lib context commands support web_extension"
  [web_extension]="web_extension"
)

for folder in "${!allowed[@]}"; do
  [ -d "$src/$folder" ] || { echo "missing folder: $folder"; failures=$((failures + 1)); continue; }
  while IFS=: read -r file line; do
    target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$line")
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$file: $folder/ may not include $target/: $line"
      failures=$((failures + 1))
    fi
  done < <(grep -rHoE '^#include "[^/"]+/[^"]*"' "$src/$folder" || true)
done

# host/ takes only the protocol header of the web extension.
while IFS= read -r hit; do
  echo "$hit: host/ includes only web_extension/page_bytes_protocol.hpp"
  failures=$((failures + 1))
done < <(grep -rHE '^#include "web_extension/' "$src/host" | grep -v '"web_extension/page_bytes_protocol.hpp"' || true)

# The entry includes the start-up's header only (and the page test hooks in a test build).
while IFS= read -r hit; do
  echo "$hit: main.cpp includes host/run.hpp only"
  failures=$((failures + 1))
done < <(grep -HE '^#include "' "$src/main.cpp" | grep -vE '"host/run.hpp"|"page_test_hooks.hpp"' || true)

# GTK, GDK and WebKit belong to the window.
while IFS= read -r hit; do
  echo "$hit: only host/ and web_extension/ include GTK or WebKit"
  failures=$((failures + 1))
done < <(grep -rHE '^#include <(gtk|gdk|webkit2|webkit)/' "$src" | grep -vE "^$src/(host|web_extension)/" || true)

if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) break the layering (docs/architecture.md)"
  exit 1
fi
echo "the include graph holds"

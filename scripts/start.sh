#!/usr/bin/env bash
# Installs what is needed, builds, and starts Tarvio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
TARVIO_BUILD_TESTS=OFF BUILD_DIR="$root/build-app" "$root/scripts/build.sh"
exec "$root/build-app/tarvio"

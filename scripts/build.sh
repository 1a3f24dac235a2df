#!/usr/bin/env bash
# Builds the interface and the native core (with the tests and the command driver).
# BUILD_DIR defaults to ./build; set TARVIO_BUILD_TESTS=OFF to build only the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or newer is needed to build the interface (found: $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi

cd "$root/apps/desktop/ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build

cmake -S "$root/apps/desktop" -B "$build_dir" -G Ninja \
  -DTARVIO_BUILD_TESTS="${TARVIO_BUILD_TESTS:-ON}" >/dev/null
cmake --build "$build_dir" -j "$jobs"

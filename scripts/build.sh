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
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
# One service origin for the interface and the core (its page policy and export rule).
service_origin=${TARVIO_SERVICE_ORIGIN:-https://api.tarvio.app}
VITE_TARVIO_SERVICE_ORIGIN="$service_origin" npm run build
window_dist=""
if [ "${TARVIO_BUILD_TESTS:-ON}" = ON ]; then
  # The interface again, pointed at the stand-in service of its window test.
  VITE_TARVIO_SERVICE_ORIGIN="http://127.0.0.1:${TARVIO_WINDOW_TEST_PORT:-47813}" TARVIO_UI_OUT=build-window \
    npx vite build >/dev/null
  window_dist="$root/apps/desktop/ui/build-window"
fi

cmake -S "$root/apps/desktop" -B "$build_dir" -G Ninja \
  -DTARVIO_BUILD_TESTS="${TARVIO_BUILD_TESTS:-ON}" -DTARVIO_UI_WINDOW_TEST_DIST="$window_dist" \
  -DTARVIO_SERVICE_ORIGIN="$service_origin" >/dev/null
cmake --build "$build_dir" -j "$jobs"

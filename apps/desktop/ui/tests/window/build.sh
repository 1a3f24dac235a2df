#!/usr/bin/env bash
# Builds the executable for the window test: the interface pointed at the stand-in service's
# fixed loopback port, in a folder of its own, embedded by a build directory of its own.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../.." && pwd)
app=$(cd "$ui/.." && pwd)
build_dir=${1:-$app/../../build-ui}
port=${TARVIO_WINDOW_TEST_PORT:-47813}
(cd "$ui" && VITE_TARVIO_SERVICE_ORIGIN="http://127.0.0.1:$port" TARVIO_UI_OUT=build-window npx vite build >/dev/null)
cmake -S "$app" -B "$build_dir" -G Ninja -DTARVIO_UI_DIST="$ui/build-window" >/dev/null
cmake --build "$build_dir" --target tarvio
echo "$build_dir/tarvio"

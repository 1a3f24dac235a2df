#!/usr/bin/env bash
# Host figures: cold start to the first painted page (also with a list of a million picked
# files that are gone), the page's round trip of a trivial command, and a raw-bytes answer of a
# 256 MiB file next to `cat` of the same file.
# Usage: bench/host-bench.sh [BUILD_DIR]   (needs tarvio-fixture-window built, Xvfb)
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../../../build}
APP=$(realpath "$BUILD/tarvio-fixture-window")
WORK=$(mktemp -d /tmp/tarvio-host-bench-XXXXXX)
trap 'kill $XVFB 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK"/{config,data,home,cache,videos/tarvio}
printf 'XDG_VIDEOS_DIR="%s/videos"\n' "$WORK" > "$WORK/config/user-dirs.dirs"

exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ XVFB <&3
read -r DISPLAY_NUMBER <&3
export DISPLAY=":$DISPLAY_NUMBER" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
export XDG_CACHE_HOME="$WORK/cache" HOME="$WORK/home" TARVIO_TOKEN_BACKEND=file NO_AT_BRIDGE=1
export TARVIO_TEST_QUIT_AFTER_SCRIPT=1

run_page() {  # script file -> the TEST-RESULT json
  TARVIO_TEST_SCRIPT_FILE="$1" "$APP" 2>/dev/null | sed -n 's/^TEST-RESULT //p'
}

# 1. Cold start: process start to the second animation frame after load (the page painted).
cat > "$WORK/paint.js" <<'JS'
await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
return performance.timeOrigin + performance.now();
JS
starts=()
for i in 1 2 3 4 5; do
  rm -rf "$WORK/data"/* "$WORK/cache"/*
  t0=$(date +%s%3N)
  painted=$(run_page "$WORK/paint.js")
  starts+=("$(python3 -c "print(round($painted - $t0))")")
done
echo "cold start to first paint (ms, 5 runs): ${starts[*]}  median $(printf '%s\n' "${starts[@]}" | sort -n | sed -n 3p)"

# 1b. The same with "picked-files.json" listing a million files that are gone.
starts=()
for i in 1 2 3; do
  rm -rf "$WORK/data"/* "$WORK/cache"/*
  mkdir -p "$WORK/data/com.kovena.tarvio"
  python3 -c "import json,sys; json.dump({'picked_files': ['$WORK/gone/%d.mkv' % n for n in range(1000000)]}, sys.stdout)" \
    > "$WORK/data/com.kovena.tarvio/picked-files.json"
  t0=$(date +%s%3N)
  painted=$(run_page "$WORK/paint.js")
  starts+=("$(python3 -c "print(round($painted - $t0))")")
done
echo "cold start to first paint with a million picked files gone (ms, 3 runs): ${starts[*]}  median $(printf '%s\n' "${starts[@]}" | sort -n | sed -n 2p)"

# 2. Round trip of trivial commands from the page.
cat > "$WORK/rtt.js" <<'JS'
// The page's clock is coarse, so time batches of 20 sequential calls and take the median batch.
const T = window.__TARVIO__;
const perCall = async (name) => {
  const batches = [];
  for (let b = 0; b < 15; b++) {
    const t = performance.now();
    for (let i = 0; i < 20; i++) await T.invoke(name);
    batches.push((performance.now() - t) / 20);
  }
  batches.sort((a, b) => a - b);
  return Math.round(batches[7] * 1000) / 1000;
};
await perCall('get_stored_tokens');
return { host_command_ms: await perCall('plugin:app|version'), core_command_ms: await perCall('get_stored_tokens') };
JS
echo "round trip per call (median of 15 batches of 20): $(run_page "$WORK/rtt.js")"

# 3. A 256 MiB raw-bytes answer against cat.
FILE="$WORK/videos/tarvio/bench-256m.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$FILE"
cat > "$WORK/bytes.js" <<JS
const t = performance.now();
const bytes = await window.__TARVIO__.invoke('read_file_bytes', { filePath: '$FILE' });
const ms = performance.now() - t;
return { bytes: bytes.byteLength, ms: Math.round(ms), mib_per_s: Math.round(bytes.byteLength / 1048576 / (ms / 1000)) };
JS
echo "read_file_bytes 256 MiB: $(run_page "$WORK/bytes.js")"
t0=$(date +%s%N); cat "$FILE" > /dev/null; t1=$(date +%s%N)
echo "cat 256 MiB: $(( (t1 - t0) / 1000000 )) ms, $(( 256 * 1000000000 / (t1 - t0 + 1) )) MiB/s"

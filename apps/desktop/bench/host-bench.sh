#!/usr/bin/env bash
# Host figures: cold start to the first painted page (with and without the web extension, and
# with a list of a million picked files that are gone), the page's round trip of a trivial
# command, a raw-bytes answer of a 256 MiB file next to `cat` of the same file, and the recent
# recordings at 10, 1,000 and 10,000 recordings with a trivial command's wait meanwhile.
# Each figure is printed with the machine's load (uptime) at the time.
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

# The same executable with no web extension beside it: raw answers then take the loopback server.
mkdir -p "$WORK/bin"
NO_EXTENSION="$WORK/bin/$(basename "$APP")"
ln "$APP" "$NO_EXTENSION" 2>/dev/null || cp "$APP" "$NO_EXTENSION"

run_page() {  # script file [executable] -> the TEST-RESULT json
  TARVIO_TEST_SCRIPT_FILE="$1" "${2:-$APP}" 2>/dev/null | sed -n 's/^TEST-RESULT //p'
}
load() { echo "    load: $(uptime | sed 's/.*load average: //')"; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# 1. Cold start: process start to the second animation frame after load (the page painted).
cat > "$WORK/paint.js" <<'JS'
await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
return performance.timeOrigin + performance.now();
JS
cold_start() {  # executable -> ms from process start to the painted page
  rm -rf "$WORK/data"/* "$WORK/cache"/*
  local t0 painted
  t0=$(date +%s%3N)
  painted=$(run_page "$WORK/paint.js" "$1")
  python3 -c "print(round($painted - $t0))"
}
starts=() bare=()
for i in 1 2 3 4 5; do  # in turn, so a drift of the machine's speed hits both alike
  starts+=("$(cold_start "$APP")")
  bare+=("$(cold_start "$NO_EXTENSION")")
done
echo "cold start to first paint (ms, 5 runs): ${starts[*]}  median $(median "${starts[@]}")"
echo "  the same without the web extension: ${bare[*]}  median $(median "${bare[@]}")"; load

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
echo "cold start to first paint with a million picked files gone (ms, 3 runs): ${starts[*]}  median $(printf '%s\n' "${starts[@]}" | sort -n | sed -n 2p)"; load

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
echo "round trip per call (median of 15 batches of 20): $(run_page "$WORK/rtt.js")"; load

# 3. A 256 MiB raw-bytes answer against cat of the same file, five times each in turn. For
# scale: the page filling a fresh 256 MiB buffer itself (a fresh buffer's memory costs the same
# first touch, whatever fills it), and the answer without the web extension (loopback HTTP).
FILE="$WORK/videos/tarvio/bench-256m.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$FILE"
cat > "$WORK/bytes.js" <<JS
const T = window.__TARVIO__;
for (let i = 0; i < 5; i++) await T.invoke('get_stored_tokens');  // the channel's own start, apart
const runs = [];
let length = 0;
for (let i = 0; i < (window.RUNS || 5); i++) {
  const t = performance.now();
  length = (await T.invoke('read_file_bytes', { filePath: '$FILE' })).byteLength;
  runs.push(Math.round(performance.now() - t));
}
return { bytes: length, runs };
JS
cat > "$WORK/fill.js" <<'JS'
const runs = [];
for (let i = 0; i < 3; i++) {
  const t = performance.now();
  new Uint8Array(256 * 1024 * 1024).fill(1);
  runs.push(Math.round(performance.now() - t));
}
return runs;
JS
cat_ms() { local t0 t1; t0=$(date +%s%N); cat "$FILE" > /dev/null; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
# cat reads into one small buffer it reuses; a plain process reading the whole file into fresh
# memory of its own pays the same first touch as the page's buffer does.
fresh_ms() {
  python3 -c "import os, sys, time
t = time.perf_counter(); b = bytearray(os.path.getsize(sys.argv[1]))
with open(sys.argv[1], 'rb', buffering=0) as f: f.readinto(b)
print(round((time.perf_counter() - t) * 1000))" "$FILE"
}
# The same at its best, as the web extension reads: fresh memory in huge pages, four threads
# each reading a quarter of the file.
fresh_best_ms() {
  python3 -c "import mmap, os, sys, threading, time
t = time.perf_counter(); size = os.path.getsize(sys.argv[1]); m = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS); m.madvise(mmap.MADV_HUGEPAGE)
fd = os.open(sys.argv[1], os.O_RDONLY); view = memoryview(m); part = size // 4
def read(begin, end):
    while begin < end: begin += os.preadv(fd, [view[begin:end]], begin)
threads = [threading.Thread(target=read, args=(i * part, size if i == 3 else (i + 1) * part)) for i in range(4)]
for thread in threads: thread.start()
for thread in threads: thread.join()
print(round((time.perf_counter() - t) * 1000))" "$FILE"
}
cats=("$(cat_ms)")
answer=$(run_page "$WORK/bytes.js")
cats+=("$(cat_ms)" "$(cat_ms)" "$(cat_ms)" "$(cat_ms)")
freshes=() bests=() idle_bests=()
for i in 1 2 3; do freshes+=("$(fresh_ms)"); bests+=("$(fresh_best_ms)"); done
# On a virtual machine that hands freed memory back to its host (free page reporting, within a
# second or two), memory freed just before (as by the process run before) is cheap to touch again,
# and memory nobody freed lately waits for the host on its first touch too. The page's buffers are
# mostly of the second kind: the engine lets an earlier buffer's memory go only at a later
# collection, not when the page drops it. So the floor is also timed after a few seconds in which
# this script frees nothing.
for i in 1 2 3; do sleep 3; idle_bests+=("$(fresh_best_ms)"); done
runs=($(python3 -c "import json, sys; print(*json.loads(sys.argv[1])['runs'])" "$answer"))
echo "read_file_bytes 256 MiB: $answer  median $(median "${runs[@]}") ms, best $(printf '%s\n' "${runs[@]}" | sort -n | head -1) ms"
echo "  cat 256 MiB (ms): ${cats[*]}  median $(median "${cats[@]}")"
python3 -c "print(f'  read_file_bytes / cat, medians: {$(median "${runs[@]}") / max(1, $(median "${cats[@]}")):.2f}')"
echo "  a plain process reading it into fresh memory (ms): ${freshes[*]}  median $(median "${freshes[@]}")"
echo "    the same in huge pages on four threads (ms): ${bests[*]}  median $(median "${bests[@]}")"
echo "    the same after 3 s of freeing nothing (ms): ${idle_bests[*]}  median $(median "${idle_bests[@]}")"
echo "  the page filling a fresh 256 MiB buffer itself (ms): $(run_page "$WORK/fill.js")"
sed -i 's/^const runs = \[\];/window.RUNS = 2;\n&/' "$WORK/bytes.js"
echo "  without the web extension: $(run_page "$WORK/bytes.js" "$NO_EXTENSION")"; load
rm -f "$FILE"

# 4. The recent recordings with 10, 1,000 and 10,000 saved clips on disk (each in its folder with
# its sidecar, as saves leave them): the page's first listing right after start (the core reads
# the library at start), the median of later listings, and how long a trivial command sent right
# after a listing waits for its answer (the page's first calls, which also start the channel, are
# timed apart).
cat > "$WORK/recent.js" <<'JS'
const T = window.__TARVIO__;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return Math.round(s[s.length >> 1] * 10) / 10; };
// The page's first calls carry the channel's own start (up to a few hundred ms on a loaded
// machine, whatever the library holds): they are timed apart.
let started = performance.now();
for (let i = 0; i < 5; i++) await T.invoke('get_stored_tokens');
const firstCalls = performance.now() - started;
started = performance.now();
const firstListing = T.invoke('get_recent_recordings');
const sent = performance.now();
await T.invoke('get_stored_tokens');
const firstWait = performance.now() - sent;
const first = await firstListing;
const firstMs = performance.now() - started;
const listings = [], waits = [], alone = [];
for (let i = 0; i < 15; i++) {
  let t = performance.now();
  await T.invoke('get_recent_recordings');
  listings.push(performance.now() - t);
  const listing = T.invoke('get_recent_recordings');
  t = performance.now();
  await T.invoke('get_stored_tokens');
  waits.push(performance.now() - t);
  await listing;
  t = performance.now();
  await T.invoke('get_stored_tokens');
  alone.push(performance.now() - t);
}
return { answered: first.length, page_first_five_calls_ms: Math.round(firstCalls), first_listing_ms: Math.round(firstMs), trivial_wait_during_first_ms: Math.round(firstWait),
         listing_median_ms: median(listings), trivial_wait_during_listing_median_ms: median(waits),
         trivial_alone_median_ms: median(alone) };
JS
for count in 10 1000 10000; do
  rm -rf "$WORK/videos/tarvio"
  python3 - "$WORK/videos/tarvio" "$count" <<'PY'
import json, os, sys, time
root, count = sys.argv[1], int(sys.argv[2])
now = time.time()
for i in range(count):
    when = now - (count - i) * 60
    stamp = time.strftime('%Y%m%d_%H%M%S', time.localtime(when))
    folder = os.path.join(root, 'saved', f'Pull_{i}_{stamp}')
    os.makedirs(folder)
    clip = os.path.join(folder, f'Pull_{i}_{stamp}.mkv')
    with open(clip, 'wb') as f:
        f.write(b'\x1a\x45\xdf\xa3' + b'\0' * 4092)
    with open(os.path.join(folder, 'recording.tarvio.json'), 'w') as f:
        json.dump({'started_at_iso': time.strftime('%Y-%m-%dT%H:%M:%S+00:00', time.gmtime(when - 30)),
                   'duration_secs': 30.0, 'segment_count': 1}, f, indent=2)
    os.utime(clip, (when, when))
PY
  echo "recent recordings, $count on disk: $(run_page "$WORK/recent.js")"; load
done

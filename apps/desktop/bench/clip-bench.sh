#!/usr/bin/env bash
# Clip benchmark (not a test): saving a 60-second clip from 2-second segments at 8 Mbit/s,
# as a ratio to a plain cp of the same bytes in the same run, and remux and transcode speed
# as multiples of real time.
#   bench/clip-bench.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(cd "$here/.." && pwd)
build=${1:-${BUILD_DIR:-$app/../../build}}
runs=${RUNS:-5}

cmake -S "$app" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tarvio_record tarvio_support >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++23 -O2 -I "$app/src" "$here/clip_bench.cpp" "$build/libtarvio_record.a" "$build/libtarvio_support.a" \
  -lfmt -lpthread -o "$work/clip_bench"

# 31 segments of 2 s, 1280x720 at 30 fps, 8 Mbit/s (noise keeps the encoder at its rate), H.264 and AAC.
src="$work/source"
mkdir -p "$src"
ffmpeg -v error -f lavfi -i "testsrc2=s=1280x720:r=30,noise=alls=30:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 62 \
  -c:v libx264 -preset ultrafast -b:v 8M -minrate 8M -maxrate 8M -bufsize 8M -g 60 -keyint_min 60 \
  -c:a aac -b:a 128k -f segment -segment_time 2 -reset_timestamps 1 "$src/segment_%03d.mkv"
count=$(ls "$src" | wc -l)
bytes=$(cat "$src"/segment_*.mkv | wc -c)
echo "segments: $count, $((bytes / 1048576)) MiB, $((bytes * 8 / 62 / 1000)) kbit/s"

# Ages: the newest written 1 s ago (still being written), the others ending 2 s apart within 60 s.
age_segments() {
  python3 - "$1" "$count" <<'PY'
import os, sys, time
folder, count = sys.argv[1], int(sys.argv[2])
now = time.time()
for i in range(count):
    age = 1.0 if i == count - 1 else 59.5 - 2 * i
    os.utime(os.path.join(folder, "segment_%03d.mkv" % i), (now - age, now - age))
PY
}

ms_since() { echo "($(date +%s%N) - $1) / 1000000" | bc -l; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

save_times=()
cp_times=()
save_flushed=()
cp_flushed=()
for run in $(seq "$runs"); do
  for flush in no yes; do
    root="$work/root-$run-$flush"
    mkdir -p "$root/buffer" "$work/cp"
    cp "$src"/segment_*.mkv "$root/buffer/"
    sync
    cat "$root/buffer"/* >/dev/null
    start=$(date +%s%N)
    cp "$root/buffer"/segment_*.mkv "$work/cp/"
    [ "$flush" = yes ] && sync "$work/cp"/*
    took=$(ms_since "$start")
    if [ "$flush" = yes ]; then cp_flushed+=("$took"); else cp_times+=("$took"); fi
    rm -rf "$work/cp"
    sync
    age_segments "$root/buffer"
    start=$(date +%s%N)
    out=$("$work/clip_bench" save "$root" 60)
    clip=$(sed -E 's/^[^ ]+ "(.*)"$/\1/' <<<"$out")
    [ "$flush" = yes ] && sync "$clip"
    took=$(ms_since "$start")
    if [ "$flush" = yes ]; then save_flushed+=("$took"); else save_times+=("$took"); fi
  done
done
clip_secs=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
report() {
  local what=$1 save_ms cp_ms
  save_ms=$(printf '%s\n' "${@:2:$runs}" | median)
  cp_ms=$(printf '%s\n' "${@:$((runs + 2))}" | median)
  printf 'save_buffer 60 s (%s): %.0f ms, cp of the same bytes: %.0f ms, ratio %.2f (target <= 1.2)\n' \
    "$what" "$save_ms" "$cp_ms" "$(echo "$save_ms / $cp_ms" | bc -l)"
}
echo "clip: ${clip_secs} s (program start included in the save times)"
report "page cache" "${save_times[@]}" "${cp_times[@]}"
report "flushed to disk" "${save_flushed[@]}" "${cp_flushed[@]}"

remux=$("$work/clip_bench" remux "$clip")
remux_ms=${remux%% *}
printf 'remux_to_mp4: %.0f ms, %.1fx real time\n' "$remux_ms" "$(echo "$clip_secs * 1000 / $remux_ms" | bc -l)"

transcode=$("$work/clip_bench" transcode "$clip" 480)
transcode_ms=${transcode%% *}
printf 'transcode_for_upload (720p to 480p): %.0f ms, %.1fx real time\n' "$transcode_ms" \
  "$(echo "$clip_secs * 1000 / $transcode_ms" | bc -l)"

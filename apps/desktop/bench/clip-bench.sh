#!/usr/bin/env bash
# Clip benchmark (not a test), in two parts.
# 1. Saving a 60-second clip from 2-second segments at 8 Mbit/s, as a ratio to a plain cp of the
#    same bytes in the same run, and remux and transcode speed as multiples of real time.
# 2. "Save last 1 min" while the capture runs, as the recorder buffers an X display (a moving
#    picture, PulseAudio's sine source): after 45 s and after 5 min of buffering, the time from
#    the press to the clip, the clip's first frame against the asked start (the press less 60 s:
#    the clip begins at the key frame before it; after 45 s the buffer begins later), its last
#    frame against the press, and the save against a cp of the clip's bytes plus an ffmpeg remux
#    of the segment in progress plus the time the capture still needed to write the press (the
#    save waits for the press to be written).
#   bench/clip-bench.sh [BUILD_DIR]        RUNS=5 (part 1), PRESSES="45 300" (part 2), LIVE=0 skips part 2
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(cd "$here/.." && pwd)
build=${1:-${BUILD_DIR:-$app/../../build}}
runs=${RUNS:-5}
presses=${PRESSES:-45 300}

cmake --build "$build" --target tarvio-clip-bench >/dev/null
bench="$build/tarvio-clip-bench"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
echo "load at start: $(uptime)"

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
    out=$("$bench" save "$root" 60)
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

remux=$("$bench" remux "$clip")
remux_ms=${remux%% *}
printf 'remux_to_mp4: %.0f ms, %.1fx real time\n' "$remux_ms" "$(echo "$clip_secs * 1000 / $remux_ms" | bc -l)"

transcode=$("$bench" transcode "$clip" 480)
transcode_ms=${transcode%% *}
printf 'transcode_for_upload (720p to 480p): %.0f ms, %.1fx real time\n' "$transcode_ms" \
  "$(echo "$clip_secs * 1000 / $transcode_ms" | bc -l)"

[ "${LIVE:-1}" = 0 ] && { echo "load at end: $(uptime)"; exit 0; }

# Part 2: a private X display showing a moving picture, and a private PulseAudio with a sine source.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display_number <&3
pids+=("$xvfb")
export DISPLAY=":$display_number"
SDL_AUDIODRIVER=dummy ffplay -loglevel quiet -f lavfi -i "testsrc2=s=1280x720:r=30,noise=alls=8:allf=t" \
  -noborder -left 0 -top 0 -an </dev/null >/dev/null 2>&1 &
pids+=("$!")
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk" --load="module-sine-source source_name=sine" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

echo "live: buffering 1280x720 at 30 fps with the sine source; presses after: $presses s"
"$bench" live "$work/live" 1280x720+0+0 $presses | while read -r line; do
  python3 - "$line" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
behind = max(r["capture_behind_ms"] or 0, 0)
budget = 1.2 * r["cp_ms"] + r["remux_in_progress_ms"] + behind
lag = r["end_before_press_secs"]
early = r["start_before_asked_secs"]
print(f'after {r["after_secs"]:.0f} s: Save last 1 min took {r["save_ms"]:.0f} ms for a clip of {r["clip_secs"]:.1f} s '
      f'({r["clip_bytes"] / 1048576:.1f} MiB); its first frame {early:.2f} s before the asked start '
      + ('(the buffer holds less than the minute asked); ' if r["after_secs"] < 60 else '(goal 0 to 2 s: never after it); ')
      + f'its last frame {lag:.2f} s before the press (goal <= 2 s); '
      f'cp of its bytes {r["cp_ms"]:.0f} ms, remux of the segment in progress ({r["in_progress_bytes"] / 1048576:.1f} MiB) '
      f'{r["remux_in_progress_ms"]:.0f} ms; at the press the capture had written up to {behind:.0f} ms before it: '
      f'save / (1.2 x cp + remux + that wait) = {r["save_ms"] / budget:.2f} (goal <= 1)')
PY
done
echo "load at end: $(uptime)"

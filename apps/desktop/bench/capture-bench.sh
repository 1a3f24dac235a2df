#!/usr/bin/env bash
# Capture benchmark (not a test): the recorder's ffmpeg line, with the sound sources the interface
# asks for (the default output's monitor, a tone playing into it, and the default input), against
# a bare video-only x11grab line with the same encoder, of the same 60 fps moving picture on a
# private X display, in turns (bare, recorder, bare, recorder, ...).
#   bench/capture-bench.sh [BUILD_DIR]      RUNS=5 pairs, SECONDS_EACH=20 (below the 30 s segment)
# Figures, as medians and as the median of the pair-by-pair ratios:
#   distinct frames a second: the frames ffmpeg's mpdecimate keeps, over the video's first to last
#     frame (goal: recorder >= 0.95 x bare);
#   CPU of the capture program: user + system seconds as /usr/bin/time counts them, a second of
#     the video it recorded (the recorder opens its sound inputs first, for a second or two of
#     the run) (goal: recorder <= 1.1 x bare), and a distinct frame recorded: a bare line that
#     cannot keep up grabs (and encodes) fewer frames, and spends less for it. The recorder's
#     figure includes what the PulseAudio daemon spent meanwhile (its user + system ticks in
#     /proc before and after the run): the sound server mixes the recorder's sound sources.
# MIX=ffmpeg runs the earlier line, which mixes the two sound inputs inside ffmpeg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(cd "$here/.." && pwd)
build=${1:-${BUILD_DIR:-$app/../../build}}
runs=${RUNS:-5}
seconds=${SECONDS_EACH:-20}
size=1280x720
fps=60

cmake --build "$build" --target tarvio-capture-bench >/dev/null
bench="$build/tarvio-capture-bench"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
echo "load at start: $(uptime)"

# A private X display showing a moving picture at 60 fps.
exec 3< <(Xvfb -displayfd 1 -screen 0 ${size}x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display_number <&3
pids+=("$xvfb")
export DISPLAY=":$display_number"
SDL_AUDIODRIVER=dummy ffplay -loglevel quiet -f lavfi -i "testsrc2=s=$size:r=$fps" \
  -noborder -left 0 -top 0 -an </dev/null >/dev/null 2>&1 &
pids+=("$!")

# A private PulseAudio: a default output with a tone playing into it (an idle output's monitor
# gives no sound at all), and a default input that takes its sound, as a microphone would, from
# a second output with a tone of its own.
export XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/runtime/pulse"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk" --load="module-sine sink=spk frequency=330" \
  --load="module-null-sink sink_name=room" --load="module-sine sink=room frequency=440" \
  --load="module-remap-source source_name=mic master=room.monitor" >/dev/null 2>&1 &
pulse=$!
pids+=("$pulse")
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink spk && pactl set-default-source mic
for _ in $(seq 100); do xwininfo -root -children 2>/dev/null | grep -q "${size}+0+0" && break; sleep 0.1; done

# The span of a file's video, first to last frame, in seconds.
video_span() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$1" |
    awk 'NR == 1 {first = $1} {last = $1 > last ? $1 : last} END {print last - first}'
}
# Distinct frames a second of a file's video: mpdecimate's frames over its span.
distinct_fps() {
  local kept
  kept=$(ffmpeg -v error -i "$1" -map 0:v:0 -vf mpdecimate -fps_mode passthrough -f framemd5 - | grep -vc '^#')
  echo "$kept / $(video_span "$1")" | bc -l
}
# CPU seconds (user + system) of a command stopped with SIGINT after the run's length.
cpu_of() {
  /usr/bin/time -f '%U %S' -o "$work/time" timeout -s INT "$seconds" "$@" >/dev/null 2>"$work/stderr" || true
  # (the last line: /usr/bin/time says first that the command ended by a signal)
  tail -n 1 "$work/time" | awk '{print $1 + $2}'
}
# CPU seconds (user + system) the PulseAudio daemon has spent so far.
pulse_cpu() { awk -v tick="$(getconf CLK_TCK)" '{print ($14 + $15) / tick}' "/proc/$pulse/stat"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

bare_fps=() app_fps=() bare_cpu=() app_cpu=() fps_ratio=() cpu_ratio=() frame_cpu_ratio=()
# One capture: its distinct frames a second, and its CPU seconds a second of video and a frame.
measure() {
  local file=$1 cpu=$2 span fps
  span=$(video_span "$file")
  fps=$(distinct_fps "$file")
  echo "$fps $(echo "$cpu / $span" | bc -l) $(echo "$cpu / ($fps * $span)" | bc -l)"
}
for run in $(seq "$runs"); do
  bare="$work/bare-$run.mkv"
  cpu=$(cpu_of ffmpeg -nostdin -y -f x11grab -framerate $fps -draw_mouse 0 -video_size $size -i "$DISPLAY+0,0" \
    -c:v libx264 -preset ultrafast -crf 23 -an -f matroska "$bare")
  read -r b_fps b_cpu b_frame < <(measure "$bare" "$cpu")

  folder="$work/app-$run"
  mkdir -p "$folder"
  pulse_before=$(pulse_cpu)
  cpu=$(cpu_of "$bench" run "$folder" "$size+0+0" $fps "${MIX:-server}")
  pulse_spent=$(echo "$(pulse_cpu) - $pulse_before" | bc -l)
  cpu=$(echo "$cpu + $pulse_spent" | bc -l)
  line=$(grep -m 1 '^ffmpeg ' "$work/stderr" || true)
  read -r a_fps a_cpu a_frame < <(measure "$folder/segment_000.mkv" "$cpu")

  bare_fps+=("$b_fps") app_fps+=("$a_fps") bare_cpu+=("$b_cpu") app_cpu+=("$a_cpu")
  fps_ratio+=("$(echo "$a_fps / $b_fps" | bc -l)")
  cpu_ratio+=("$(echo "$a_cpu / $b_cpu" | bc -l)")
  frame_cpu_ratio+=("$(echo "$a_frame / $b_frame" | bc -l)")
  printf 'pair %d: distinct frames/s %.1f recorder, %.1f bare; CPU s a second of video %.3f recorder (PulseAudio %.3f of it), %.3f bare\n' \
    "$run" "$a_fps" "$b_fps" "$a_cpu" "$(echo "$pulse_spent / $(video_span "$folder/segment_000.mkv")" | bc -l)" "$b_cpu"
  rm -rf "$bare" "$folder"
done

median_of() { printf '%s\n' "$@" | median; }
echo "recorder line: $line"
printf 'distinct frames a second of %s at %d fps, %d s each: recorder %.1f, bare %.1f (medians); ratio %.3f (goal >= 0.95)\n' \
  "$size" $fps "$seconds" "$(median_of "${app_fps[@]}")" "$(median_of "${bare_fps[@]}")" "$(median_of "${fps_ratio[@]}")"
printf 'capture CPU seconds a second of video: recorder %.3f, bare %.3f (medians); ratio %.3f (goal <= 1.1)\n' \
  "$(median_of "${app_cpu[@]}")" "$(median_of "${bare_cpu[@]}")" "$(median_of "${cpu_ratio[@]}")"
printf 'capture CPU a distinct frame, recorder against bare: ratio %.3f\n' "$(median_of "${frame_cpu_ratio[@]}")"
echo "load at end: $(uptime)"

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
#     The same CPU is also given for the whole run, which is as long for both lines. The sound
#     sources are read from the catalog once, before the runs, as the interface's settings do: a
#     start is given them.
#   steady CPU: what the capture's processes and the PulseAudio daemon spend a second from
#     WARMUP_SECONDS (5) after the start to shortly before the end, on both lines alike: ffmpeg's
#     own start (a few tenths of a second of CPU) and the recorder's sound mix set-up left out,
#     as they count for little in a capture that runs for hours;
#   frames encoded a second, distinct or not: what the encoder was given.
# MIX=ffmpeg runs the earlier line, which mixes the two sound inputs inside ffmpeg.
# BARE_TIME_BASE=1:1000 gives the bare line the recorder's encoder time base (see below).
set -euo pipefail
. "$(dirname "$0")/private-pulse.sh"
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
  # (the sound server writes in its runtime folder until it has gone)
  wait 2>/dev/null || true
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
start_private_pulse "$work" 330
for _ in $(seq 100); do xwininfo -root -children 2>/dev/null | grep -q "${size}+0+0" && break; sleep 0.1; done
# The interface's sound sources, as its settings read them from the source catalog (once: a start
# is given them and reads no catalog).
mapfile -t sources < <("$bench" sources)
echo "sound sources: ${sources[*]}"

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
# CPU seconds (user + system) the PulseAudio daemon has spent so far.
pulse_cpu() { awk -v tick="$(getconf CLK_TCK)" '{print ($14 + $15) / tick}' "/proc/$pulse/stat"; }
# CPU seconds the running processes of a process group have spent so far, and the daemon's.
group_cpu() {
  local total
  total=$(cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v g="$1" -v tick="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); if ($3 == g) t += $12 + $13} END {print t / tick}')
  echo "$total $(pulse_cpu)"
}
# CPU seconds (user + system) of a command stopped with SIGINT after the run's length; meanwhile
# "steady" gets what the command and the daemon spent a second between the warm-up and the end
# (the start of ffmpeg, and of the recorder's sound mix, left out).
warmup=${WARMUP_SECONDS:-5}
cpu_of() {
  /usr/bin/time -f '%U %S' -o "$work/time" timeout -s INT "$seconds" "$@" >/dev/null 2>"$work/stderr" &
  local timer=$! group a b
  sleep 0.5
  group=$(pgrep -P "$timer" -x timeout | head -n 1)
  sleep "$((warmup - 1))"; sleep 0.5
  read -r a_cpu a_pulse < <(group_cpu "$group"); a=$(date +%s.%N)
  sleep "$((seconds - warmup - 3))"
  read -r b_cpu b_pulse < <(group_cpu "$group"); b=$(date +%s.%N)
  [ -n "${DEBUG_STEADY:-}" ] && echo "group $group: $a_cpu $a_pulse at $a, $b_cpu $b_pulse at $b" >&2
  wait "$timer" || true
  echo "$(echo "($b_cpu - $a_cpu) / ($b - $a)" | bc -l) $(echo "($b_pulse - $a_pulse) / ($b - $a)" | bc -l)" >"$work/steady"
  # (the last line: /usr/bin/time says first that the command ended by a signal)
  tail -n 1 "$work/time" | awk '{print $1 + $2}'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

bare_fps=() app_fps=() bare_cpu=() app_cpu=() fps_ratio=() cpu_ratio=() frame_cpu_ratio=() steady_ratio=()
bare_steady=() app_steady=() encoded_ratio=() run_ratio=()
# Frames a second a file's video holds (distinct or not: what the encoder was given).
encoded_fps() {
  local frames
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1")
  echo "$frames / $(video_span "$1")" | bc -l
}
# The bare line's encoder counts time in frames of the rate (1/60 s) unless BARE_TIME_BASE says
# otherwise: two grabs in one such step are one frame, so it encodes (and spends on) fewer frames
# than the screen gave. BARE_TIME_BASE=1:1000 keeps them as the recorder does.
bare_time_base=()
[ -n "${BARE_TIME_BASE:-}" ] && bare_time_base=(-enc_time_base "$BARE_TIME_BASE")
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
    "${bare_time_base[@]}" -c:v libx264 -preset ultrafast -crf 23 -an -f matroska "$bare")
  bare_run_cpu=$cpu
  read -r b_fps b_cpu b_frame < <(measure "$bare" "$cpu")
  read -r b_steady b_steady_pulse <"$work/steady"
  b_steady=$(echo "$b_steady + $b_steady_pulse" | bc -l)
  b_encoded=$(encoded_fps "$bare")

  folder="$work/app-$run"
  mkdir -p "$folder"
  pulse_before=$(pulse_cpu)
  cpu=$(cpu_of "$bench" run "$folder" "$size+0+0" $fps "${MIX:-server}" "${sources[@]}")
  pulse_spent=$(echo "$(pulse_cpu) - $pulse_before" | bc -l)
  cpu=$(echo "$cpu + $pulse_spent" | bc -l)
  run_ratio+=("$(echo "$cpu / $bare_run_cpu" | bc -l)")
  line=$(grep -m 1 '^ffmpeg ' "$work/stderr" || true)
  read -r a_fps a_cpu a_frame < <(measure "$folder/segment_000.mkv" "$cpu")
  read -r a_steady a_steady_pulse <"$work/steady"
  a_steady=$(echo "$a_steady + $a_steady_pulse" | bc -l)
  a_encoded=$(encoded_fps "$folder/segment_000.mkv")

  bare_fps+=("$b_fps") app_fps+=("$a_fps") bare_cpu+=("$b_cpu") app_cpu+=("$a_cpu")
  fps_ratio+=("$(echo "$a_fps / $b_fps" | bc -l)")
  cpu_ratio+=("$(echo "$a_cpu / $b_cpu" | bc -l)")
  frame_cpu_ratio+=("$(echo "$a_frame / $b_frame" | bc -l)")
  bare_steady+=("$b_steady") app_steady+=("$a_steady")
  steady_ratio+=("$(echo "$a_steady / $b_steady" | bc -l)")
  encoded_ratio+=("$(echo "$a_encoded / $b_encoded" | bc -l)")
  printf 'pair %d: distinct frames/s %.1f recorder, %.1f bare (encoded %.1f, %.1f); CPU s a second of video %.3f recorder (PulseAudio %.3f of it), %.3f bare; video %.2f s recorder, %.2f s bare of the %d s run; steady %.3f recorder (PulseAudio %.3f), %.3f bare; load %s\n' \
    "$run" "$a_fps" "$b_fps" "$a_encoded" "$b_encoded" "$a_cpu" "$(echo "$pulse_spent / $(video_span "$folder/segment_000.mkv")" | bc -l)" "$b_cpu" \
    "$(video_span "$folder/segment_000.mkv")" "$(video_span "$bare")" "$seconds" \
    "$a_steady" "$a_steady_pulse" "$b_steady" "$(cut -d ' ' -f 1 /proc/loadavg)"
  rm -rf "$bare" "$folder"
done

median_of() { printf '%s\n' "$@" | median; }
echo "recorder line: $line"
printf 'distinct frames a second of %s at %d fps, %d s each: recorder %.1f, bare %.1f (medians); ratio %.3f (goal >= 0.95)\n' \
  "$size" $fps "$seconds" "$(median_of "${app_fps[@]}")" "$(median_of "${bare_fps[@]}")" "$(median_of "${fps_ratio[@]}")"
printf 'capture CPU seconds a second of video: recorder %.3f, bare %.3f (medians); ratio %.3f (goal <= 1.1)\n' \
  "$(median_of "${app_cpu[@]}")" "$(median_of "${bare_cpu[@]}")" "$(median_of "${cpu_ratio[@]}")"
printf 'capture CPU of the whole %d s run (both lines run as long), recorder against bare: ratio %.3f\n' \
  "$seconds" "$(median_of "${run_ratio[@]}")"
printf 'capture CPU a distinct frame, recorder against bare: ratio %.3f\n' "$(median_of "${frame_cpu_ratio[@]}")"
printf 'steady capture CPU a second (from %d s after the start to the end, the PulseAudio daemon counted on both lines): recorder %.3f, bare %.3f (medians); ratio %.3f\n' \
  "$warmup" "$(median_of "${app_steady[@]}")" "$(median_of "${bare_steady[@]}")" "$(median_of "${steady_ratio[@]}")"
printf 'frames encoded a second, recorder against bare: ratio %.3f\n' "$(median_of "${encoded_ratio[@]}")"
echo "load at end: $(uptime)"

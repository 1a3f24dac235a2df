#!/usr/bin/env bash
# Sound mix delay benchmark (not a test): how much later the recorder's sound mix gives a sound
# than the source it came from, start after start.
#   bench/mix-delay.sh                 STARTS=3 starts of SECONDS_EACH=60 s
# A private PulseAudio as capture-bench.sh makes it: a default output "spk" playing a click train
# (one click a second), and a default input "mic" that hears a tone from another output. Each
# start loads a mix as the recorder does (a null sink, one loopback from spk's monitor and one
# from mic), records spk's monitor and the mix's monitor at the same time with two ffmpeg pulse
# inputs (each stamps its packets with the wall clock, less the latency the server reports),
# finds the clicks in both and prints the mix's delay: at the first clicks, how it settles, its
# spread once settled and its drift. Then what the sound server reports for the mix at that point.
# Knobs, to compare settings:
#   LATENCY_MSEC=200         the loopbacks' latency_msec (the recorder's kMixDelay)
#   LOOPBACK_ARGS=           more loopback arguments (e.g. "adjust_time=0")
#   SINK_ARGS=               more null sink arguments (e.g. "rate=48000")
#   READER_ARGS=             the mix reader's pulse input options (e.g. "-fragment_size 19200")
#   SETTLED_AFTER=10         seconds after which the delay counts as settled
#   RESTART_SINK=1           suspend and resume the sink once the loopbacks are in, as the
#                            recorder does (0: leave it)
# Also prints the PulseAudio daemon's CPU a second over each start.
set -euo pipefail
. "$(dirname "$0")/private-pulse.sh"
starts=${STARTS:-3}
seconds=${SECONDS_EACH:-60}
latency=${LATENCY_MSEC:-200}
settled=${SETTLED_AFTER:-10}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
echo "load at start: $(uptime)"
echo "loopbacks latency_msec=$latency ${LOOPBACK_ARGS:-}; sink ${SINK_ARGS:-(defaults)}; reader ${READER_ARGS:-(defaults)}"

start_private_pulse "$work"

# The click train: one sample at 0.9 a second, silence between, played as a game would.
ffmpeg -nostdin -loglevel error -re -f lavfi -i "aevalsrc=0.9*eq(mod(n\,44100)\,0):s=44100:c=stereo" \
  -f pulse -device spk clicks </dev/null >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do pactl list short sink-inputs | grep -q . && break; sleep 0.1; done

pulse_cpu() { awk -v tick="$(getconf CLK_TCK)" '{print ($14 + $15) / tick}' "/proc/$pulse/stat"; }

# Click times (wall clock, seconds) of a recording: each packet keeps its own stamp, the samples
# in it follow at the stream's rate; a click is a jump of the first channel of more than 0.3.
click_times() {
  ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,size -of csv=p=0 "$1" >"$1.packets"
  ffmpeg -v error -i "$1" -map 0:a:0 -f s16le -c:a pcm_s16le - >"$1.raw"
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$1")
  python3 - "$1.packets" "$1.raw" "$rate" <<'PY'
import array, sys
packets, raw, spec = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
rate, channels = int(spec[0]), int(spec[1])
samples = array.array("h")
with open(raw, "rb") as f:
    samples.frombytes(f.read())
position, last, last_click = 0, 0, -1.0
for line in open(packets):
    pts, size = line.strip().split(",")[:2]
    pts, frames = float(pts), int(size) // (2 * channels)
    for i in range(frames):
        value = samples[(position + i) * channels]
        if abs(value - last) > 0.3 * 32768:
            t = pts + i / rate
            if t - last_click > 0.5:
                print(f"{t:.6f}")
                last_click = t
        last = value
    position += frames
PY
}

for start in $(seq "$starts"); do
  sink="mixdelay_$start"
  s=$(pactl load-module module-null-sink sink_name="$sink" ${SINK_ARGS:-})
  l1=$(pactl load-module module-loopback source=spk.monitor sink="$sink" latency_msec="$latency" \
    source_dont_move=true sink_dont_move=true ${LOOPBACK_ARGS:-})
  l2=$(pactl load-module module-loopback source=mic sink="$sink" latency_msec="$latency" \
    source_dont_move=true sink_dont_move=true ${LOOPBACK_ARGS:-})
  if [ "${RESTART_SINK:-1}" = 1 ]; then pactl suspend-sink "$sink" 1 && pactl suspend-sink "$sink" 0; fi
  cpu_before=$(pulse_cpu)
  # shellcheck disable=SC2086
  timeout -s INT "$seconds" ffmpeg -nostdin -loglevel error -thread_queue_size 4096 ${READER_ARGS:-} -f pulse \
    -i "$sink.monitor" -copyts -c:a pcm_s16le -y "$work/mix.mkv" </dev/null &
  mix_reader=$!
  timeout -s INT "$seconds" ffmpeg -nostdin -loglevel error -thread_queue_size 4096 -f pulse -i spk.monitor \
    -copyts -c:a pcm_s16le -y "$work/direct.mkv" </dev/null &
  direct_reader=$!
  sleep "$settled"
  # What the server says at the settling point: the mix sink's latency, and each loopback's.
  reported=$(LC_ALL=C pactl list sinks | awk -v s="$sink" '/^\tName: /{on = ($2 == s)} on && /^\tLatency: /{print "sink", $2 / 1000, "ms, configured", $5 / 1000, "ms"}')
  wait "$mix_reader" "$direct_reader" || true
  cpu_spent=$(echo "($(pulse_cpu) - $cpu_before) / $seconds" | bc -l)
  pactl unload-module "$l1"; pactl unload-module "$l2"; pactl unload-module "$s"

  click_times "$work/direct.mkv" >"$work/direct.clicks"
  click_times "$work/mix.mkv" >"$work/mix.clicks"
  python3 - "$work/direct.clicks" "$work/mix.clicks" "$start" "$settled" "$cpu_spent" "$reported" <<'PY'
import bisect, statistics, sys
direct = [float(x) for x in open(sys.argv[1])]
mix = [float(x) for x in open(sys.argv[2])]
start, settled, cpu, reported = sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
pairs = []  # (time of the click in the direct recording, delay in ms)
for t in mix:
    i = bisect.bisect_right(direct, t) - 1
    if i >= 0 and t - direct[i] < 0.5:
        pairs.append((direct[i], (t - direct[i]) * 1000))
if len(pairs) < 3:
    print(f"start {start}: too few clicks ({len(direct)} direct, {len(mix)} mix)")
    sys.exit(0)
zero = pairs[0][0]
first = " ".join(f"{d:.1f}" for _, d in pairs[:4])
late = [(t - zero, d) for t, d in pairs if t - zero >= settled]
ds = [d for _, d in late]
n = len(late)
mt, md = sum(t for t, _ in late) / n, sum(ds) / n
slope = sum((t - mt) * (d - md) for t, d in late) / max(1e-9, sum((t - mt) ** 2 for t, _ in late))
print(f"start {start}: first clicks {first} ms; from {settled:g} s: median {statistics.median(ds):.1f} ms, "
      f"{min(ds):.1f}-{max(ds):.1f} ms over {n} clicks, drift {slope * 60:+.1f} ms a minute; "
      f"reported at {settled:g} s: {reported or 'nothing'}; PulseAudio {cpu:.3f} s a second")
PY
done
echo "load at end: $(uptime)"

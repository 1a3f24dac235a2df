# Sourced by the capture benchmarks: a private PulseAudio under $1 with a default output "spk"
# and a default input "mic" that takes its sound, as a microphone would, from a second output
# "room" with a 440 Hz tone of its own. $2, when given, is a tone for spk too (an idle output's
# monitor gives no sound at all). Sets `pulse` to the daemon's pid and adds it to `pids`.
start_private_pulse() {
  local work=$1 spk_tone=()
  [ -n "${2:-}" ] && spk_tone=(--load="module-sine sink=spk frequency=$2")
  export XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/runtime/pulse"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=spk" "${spk_tone[@]}" \
    --load="module-null-sink sink_name=room" --load="module-sine sink=room frequency=440" \
    --load="module-remap-source source_name=mic master=room.monitor" >/dev/null 2>&1 &
  pulse=$!
  pids+=("$pulse")
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink spk && pactl set-default-source mic
}

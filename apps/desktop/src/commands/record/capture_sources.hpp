#pragma once
// What there is to capture on this desktop: monitors, windows, the portal picker and audio
// sources, found by running the desktop's own listing programs and reading their output.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/record/backend.hpp"
#include "commands/record/config.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::record {

struct RecordingVideoSource {
    std::string id;
    std::string label;
    RecordingVideoSourceKind kind = RecordingVideoSourceKind::Monitor;
    std::optional<std::string> note;
};

struct RecordingAudioSource {
    std::string id;
    std::string label;
    bool is_default = false;
};

struct RecordingSourceCatalog {
    std::string backend;
    std::string session_type;
    std::vector<RecordingVideoSource> video_sources;
    std::vector<RecordingAudioSource> audio_sources;
    bool supports_region_picker = false;
    std::vector<std::string> warnings;
    std::optional<RecordingVideoSourceKind> recommended_video_source_kind;
    std::optional<std::string> recommended_video_source_id;
    std::vector<std::string> recommended_audio_source_ids;
};

Json to_json(const RecordingSourceCatalog& catalog);

// Listing programs get this long before they are killed and reported as failed.
inline constexpr std::chrono::milliseconds kListerTimeout{5000};

// Runs a program found on PATH and answers its standard output (lossy UTF-8), or
// "Failed to run {}: {}", "{} failed: {}" or "{} exited with status {}".
Result<std::string> run_command_capture(std::string_view program, const std::vector<std::string>& args,
                                        std::optional<std::chrono::milliseconds> timeout = kListerTimeout);

// Readers of each program's output; lines that do not match are skipped.
std::vector<RecordingVideoSource> parse_xrandr_monitors(std::string_view output);
std::vector<RecordingVideoSource> parse_gsr_monitors(std::string_view output);
std::vector<RecordingVideoSource> parse_x11_windows(std::string_view output);
std::vector<RecordingVideoSource> parse_hyprland_windows(std::string_view output, std::vector<std::string>& warnings);
std::vector<RecordingAudioSource> parse_gsr_audio_devices(std::string_view output);

struct PulseDefaults {
    std::optional<std::string> output_monitor;  // "{default sink}.monitor"
    std::optional<std::string> input;
};
PulseDefaults parse_pulse_defaults(std::string_view output);
std::vector<RecordingAudioSource> parse_pactl_sources(std::string_view output, const PulseDefaults& defaults);

// Listers: run the program, add its failure to `warnings`, answer what it printed.
std::vector<RecordingVideoSource> list_xrandr_monitor_sources(std::vector<std::string>& warnings);
std::vector<RecordingVideoSource> list_x11_window_sources(std::vector<std::string>& warnings);
std::vector<RecordingVideoSource> list_hyprland_window_sources(std::vector<std::string>& warnings);
std::vector<RecordingVideoSource> list_gsr_monitor_sources(std::vector<std::string>& warnings);
std::vector<RecordingAudioSource> list_gsr_audio_sources(std::vector<std::string>& warnings);
std::vector<RecordingAudioSource> list_ffmpeg_audio_sources(const PulseDefaults& defaults,
                                                            std::vector<std::string>& warnings);
PulseDefaults get_default_pulse_sources();
// The default output's monitor and the default input, where listed (ffmpeg); gpu-screen-recorder's
// own names for them.
std::vector<std::string> recommended_audio_sources(RecorderBackend backend, const PulseDefaults& defaults,
                                                   const std::vector<RecordingAudioSource>& audio);

// Fails only with detect_backend's message.
Result<RecordingSourceCatalog> build_recording_source_catalog();

}  // namespace tarvio::record

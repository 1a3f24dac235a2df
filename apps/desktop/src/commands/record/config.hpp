#pragma once
// Capture settings that the interface sends with start_recording.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::record {

enum class RecordingVideoSourceKind : std::uint8_t { Monitor, Window, Portal, Region };

enum class RecordingVideoScale : std::uint8_t { Source, R1440, R1080, R720, R480 };

// Values are kept as sent; the command-line builders apply their own limits.
struct RecordingConfig {
    // Recording root, an absolute path; none (missing, empty or blank) means the default root,
    // which the recorder resolves when the recording starts.
    std::optional<std::string> output_dir;
    std::uint32_t framerate = 60;
    bool capture_cursor = true;
    RecordingVideoSourceKind video_source_kind = RecordingVideoSourceKind::Monitor;
    std::optional<std::string> video_source_id;
    std::vector<std::string> audio_sources;
    std::uint32_t segment_duration_secs = 300;
    RecordingVideoScale video_scale = RecordingVideoScale::Source;
    std::uint8_t crf = 23;
    std::string encoder_preset = "ultrafast";
    std::uint32_t audio_bitrate_kbps = 192;
    bool buffer_mode = false;
    std::uint32_t buffer_retention_secs = 300;
};

// "monitor", "window", "portal" or "region".
std::string_view video_source_kind_text(RecordingVideoSourceKind kind);

// Output width and height; none for Source.
std::optional<std::pair<std::uint32_t, std::uint32_t>> video_scale_size(RecordingVideoScale scale);

// Reads the config argument (object, array or null); the error text becomes the argument
// error's detail.
Result<RecordingConfig> read_recording_config(const Json& value);

}  // namespace tarvio::record

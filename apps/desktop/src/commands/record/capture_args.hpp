#pragma once
// Argument lists (without the program name) for the two capture programs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/record/backend.hpp"
#include "commands/record/config.hpp"
#include "support/result.hpp"

namespace tarvio::record {

// The configured target when set and not blank; otherwise the first monitor the back end
// can see ("portal" for a portal capture with gpu-screen-recorder). May run listing programs.
Result<std::string> resolve_video_source(RecorderBackend backend, const RecordingConfig& config);

// Options of each segment's Matroska muxer: a cluster every 500 ms, flushed as it ends.
inline constexpr std::string_view kSegmentMuxerOptions = "flush_packets=1:cluster_time_limit=500";

// ffmpeg x11grab into segment_%03d.mkv and segments.ffconcat inside `output_folder`.
Result<std::vector<std::string>> build_ffmpeg_args(const std::filesystem::path& output_folder,
                                                   const RecordingConfig& config);

// gpu-screen-recorder writing one file at `output_file`.
Result<std::vector<std::string>> build_gsr_args(const std::string& output_file, const RecordingConfig& config);

}  // namespace tarvio::record

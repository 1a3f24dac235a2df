#pragma once
// Argument lists (without the program name) for the two capture programs.
#include <chrono>
#include <cstdint>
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

// The configured sound sources, trimmed, blank ones left out.
std::vector<std::string> audio_list(const RecordingConfig& config);

// ffmpeg's key frame rule for a capture cut into segments of this length: a key frame at least
// every two seconds and on every segment boundary, so segments still cut there.
std::string key_frame_expression(std::uint32_t segment_secs);

// A file name pattern of ffmpeg (segment_%03d.mkv) that holds this text as it is: "%" doubled.
std::string escape_name_pattern(std::string_view text);

// x11grab's queue of raw frames: a second of them, as far as they fit this many bytes, and no
// fewer than this many.
inline constexpr std::uint64_t kScreenQueueBytes = 256ull << 20;
inline constexpr std::uint64_t kScreenQueueMinFrames = 8;

// Options of each segment's Matroska muxer: a cluster every 100 ms, flushed as it ends.
inline constexpr std::string_view kSegmentMuxerOptions = "flush_packets=1:cluster_time_limit=100";

// ffmpeg x11grab into segment_%03d.mkv and segments.ffconcat inside `output_folder`. The
// inputs' wall-clock stamps are kept and counted from `time_zero` (a time before the start, to
// the millisecond): the output's time T is the moment time_zero + T, for the screen and the
// sound alike. The sound sources give each moment `sound_delay` after it happened (a mix made
// by the sound server): their stamps are moved back by as much.
Result<std::vector<std::string>> build_ffmpeg_args(const std::filesystem::path& output_folder,
                                                   const RecordingConfig& config,
                                                   std::chrono::system_clock::time_point time_zero,
                                                   std::chrono::milliseconds sound_delay = {});

// gpu-screen-recorder writing one file at `output_file`.
Result<std::vector<std::string>> build_gsr_args(const std::string& output_file, const RecordingConfig& config);

}  // namespace tarvio::record

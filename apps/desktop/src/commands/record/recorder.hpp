#pragma once
// Recording start, stop and status over the shared RecorderState.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/record/file_records.hpp"
#include "commands/record/recorder_state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::record {

inline constexpr std::string_view kFfmpegLabel = "ffmpeg:x11grab";
inline constexpr std::string_view kGsrLabel = "gpu-screen-recorder";

struct RecordingStatus {
    bool recording = false;
    std::optional<std::string> file_path;
    std::optional<std::string> session_dir;
    std::uint64_t segment_count = 0;
    bool segmented = false;
    std::optional<double> duration_secs;
    std::optional<std::string> backend;
    bool buffer_mode = false;
    bool auto_started = false;
    std::optional<std::string> exit_reason;
};

// Compact JSON with every key present (null for missing values and non-finite durations).
Json to_json(const RecordingStatus& status);

// True when a capture child runs. A child that has exited is let go: the start instant is
// cleared, current_file updated and the recording's sidecar finalised.
Result<bool> refresh_child_state(RecorderState& state);
std::optional<std::string> session_dir(RecorderState& state);
std::optional<std::string> backend_name(RecorderState& state);
// Newest recording file of the folder, else the stored current_file.
Result<std::optional<std::string>> latest_recording_file(RecorderState& state,
                                                         const std::optional<std::string>& folder);
// Recordings directly inside the folder, newest first (stable); a missing folder is empty.
Result<std::vector<RecentRecording>> list_recordings_in_session(const std::filesystem::path& folder);
Result<std::uint64_t> recording_segment_count(const std::optional<std::string>& folder);
Result<RecordingStatus> recording_status_with(bool running, std::optional<std::string> file,
                                              std::optional<std::string> folder, std::optional<double> duration_secs,
                                              std::optional<std::string> label);
// The status with what the state says of the recording's kind and of a capture that ended by itself.
RecordingStatus with_recording_kind(RecordingStatus status, RecorderState& state);

// gpu-screen-recorder's replay mode (buffered recordings with that back end): true while such a
// capture runs.
bool gsr_replay_active(RecorderState& state);
// Asks the running gpu-screen-recorder replay to save (SIGUSR1) and answers the saved file's
// path as it printed it.
Result<std::filesystem::path> save_gsr_replay(RecorderState& state,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The replay-mode command line: the ordinary one with the buffer folder as output, a Matroska
// container and the retention in seconds.
std::vector<std::string> gsr_replay_args(std::vector<std::string> args, const std::string& folder,
                                         std::uint64_t retention_secs);
// The lines of an early exit's standard error that mention "error" (at most two, joined by a blank).
std::string early_exit_error_lines(const std::vector<std::string>& lines);
// Why a capture ended by itself: "{label} stopped by itself ({exit status})", and what keeps it
// from writing into its folder when something does, else its error lines.
std::string capture_exit_reason(const std::optional<std::string>& label, int wait_status,
                                const std::vector<std::string>& stderr_lines,
                                const std::optional<std::string>& folder_problem = std::nullopt);

}  // namespace tarvio::record

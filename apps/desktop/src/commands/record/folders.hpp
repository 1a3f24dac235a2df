#pragma once
// The recording root, the folders under it, and the replay buffer's upkeep.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/record/recorder_state.hpp"
#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace tarvio {
class Runtime;
}

namespace tarvio::record {

inline constexpr std::string_view kBufferFolderName = "buffer";
inline constexpr std::string_view kSegmentListName = "segments.ffconcat";
inline constexpr std::chrono::milliseconds kBufferPrunePeriod{15000};

// The user's videos folder joined with "tarvio"; without a configured videos folder the XDG
// default "Videos" in the home folder. Nothing is created.
std::string default_output_dir();
// The root of the last successful start, else the default root.
Result<std::string> recorder_output_dir(RecorderState& state);

// Creates root/"recording_<local %Y%m%d_%H%M%S>" (with "_2", "_3", ... when that exists).
Result<std::filesystem::path> create_recording_session(const std::filesystem::path& root);
// Creates (or reuses) root/"buffer".
Result<std::filesystem::path> buffer_dir_for(const std::filesystem::path& root);
// Takes the capture lock of the folder, held while the open descriptor lives (and by a child
// that inherits it): a second capture never writes into a folder a first one still uses.
Result<UniqueFd> lock_capture_folder(const std::filesystem::path& folder);
// True when a capture holds the folder's lock now.
bool capture_holds(const std::filesystem::path& folder);
// Why a capture cannot write into the folder, in words the user can act on: it is gone, it is
// no folder, or it cannot be written to. None when a capture can write there.
std::optional<std::string> capture_folder_problem(const std::filesystem::path& folder);
// Deletes the recordings and the segment list directly inside the folder; failures ignored.
void clear_buffer_dir(const std::filesystem::path& folder);
// Deletes the recordings directly inside the folder modified strictly before the cutoff.
void prune_buffer_once(const std::filesystem::path& folder, std::chrono::system_clock::time_point cutoff);

// Starts the pruning task on the runtime; it prunes every period until its flag is raised.
StopFlag spawn_buffer_rotation(Runtime& runtime, const std::filesystem::path& folder, std::uint64_t retention_secs,
                               std::chrono::milliseconds period = kBufferPrunePeriod);
// Raises and clears the stored pruning flag, if any.
void signal_buffer_rotation_stop(RecorderState& state);

}  // namespace tarvio::record

#pragma once
// The recording engine's commands as the dispatcher calls them.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/record/config.hpp"
#include "commands/record/recorder_state.hpp"
#include "commands/record/sidecar.hpp"
#include "support/json.hpp"
#include "support/raw_file.hpp"
#include "support/result.hpp"
#include "support/services.hpp"

namespace tarvio::record {

struct SaveBufferArgs {
    std::uint32_t seconds = 0;
    std::optional<std::string> label;
    CombatSegment combat;
};

// With a configuration (the one the interface would start with), its recordings root becomes
// the root the page's file rule and the library use, unless a recording is running or starting.
Result<Json> get_recording_status(RecorderState& state, const std::optional<RecordingConfig>& config = std::nullopt);
// auto_started: the page's automatic recorder starts it (told back in the status).
Result<Json> start_recording(const std::optional<RecordingConfig>& config, RecorderState& state, CoreServices& services,
                             bool auto_started = false);
Result<Json> stop_recording(RecorderState& state, CoreServices& services);
Result<Json> save_buffer(const SaveBufferArgs& args, RecorderState& state, CoreServices& services);
Result<Json> get_recording_meta(const std::string& file_path, RecorderState& state, CoreServices& services);
Result<Json> get_recent_recordings(RecorderState& state);
Result<Json> get_file_metadata(const std::string& file_path, RecorderState& state, CoreServices& services);
Result<Json> read_text_file(const std::string& file_path, RecorderState& state, CoreServices& services);
// A combat log the page reads in chunks: the checks and messages of read_text_file, with a
// limit of 4 GiB of its own. The file is open for reading from its start.
Result<RawFile> open_log_file(const std::string& file_path, RecorderState& state, CoreServices& services);
Result<RawFile> read_file_bytes(const std::string& file_path, RecorderState& state, CoreServices& services);
Result<RawFile> read_recording_file(const std::optional<std::string>& file_path, RecorderState& state,
                                    CoreServices& services);
Result<Json> delete_recording_file(const std::string& file_path, RecorderState& state, CoreServices& services);
Result<Json> delete_file(const std::string& file_path, RecorderState& state, CoreServices& services);
Result<Json> get_recording_sources();
Result<Json> pick_recording_region();

// Stops a running capture with the normal stop sequence; called when the application ends.
void stop_capture_at_exit(RecorderState& state, CoreServices& services);

}  // namespace tarvio::record

#pragma once
// The recordings library and the file commands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/record/page_files.hpp"
#include "commands/record/recorder_state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/services.hpp"

namespace tarvio::record {

inline constexpr std::uint64_t text_import_limit_bytes = 268'435'456;
// A combat log streamed to the page in chunks may be far larger than a text read whole.
inline constexpr std::uint64_t log_stream_limit_bytes = 4ull << 30;
inline constexpr std::size_t recent_recordings_limit = 12;

struct LocalFileMetadata {
    std::string file_path;
    std::string file_name;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_at_epoch_ms = 0;
    std::optional<std::string> started_at_iso;
    std::optional<double> duration_secs;
};

Json to_json(const LocalFileMetadata& metadata);

// True when the canonical path equals the canonical root or lies below it, by whole components.
bool is_within(const std::filesystem::path& canonical_root, const std::filesystem::path& canonical_path);

// Lists the recording root once so that the first get_recent_recordings finds it kept; run at
// start, off every command thread.
void warm_recent_recordings(RecorderState& state);

}  // namespace tarvio::record

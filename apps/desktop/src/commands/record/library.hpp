#pragma once
// The recordings library, the file commands and the rule for which files the page may use.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/record/recorder_state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/services.hpp"

namespace tarvio::record {

inline constexpr std::uint64_t text_import_limit_bytes = 268'435'456;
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

// The file rule for paths sent by the page: inside the recording root, picked in one of the
// host's dialogs during this run, or written by the core. Answers the path made absolute with
// its links resolved (as far as it exists), or a message saying why it is refused.
Result<std::filesystem::path> page_file_path(const std::string& path, RecorderState& state,
                                             CoreServices& services);

// The walk behind get_recent_recordings: newest first, at most 12, "buffer" folders skipped.
Result<Json> list_recent_recordings_from_dir(const std::filesystem::path& root);

}  // namespace tarvio::record

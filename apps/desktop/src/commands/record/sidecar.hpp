#pragma once
// The recording sidecar "recording.tarvio.json": its record, its written form, its strict
// reader and the search for the sidecar nearest to a recording file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::record {

inline constexpr std::string_view kSidecarFileName = "recording.tarvio.json";

// The fight a clip was cut around, as save_buffer receives it and the sidecar keeps it.
struct CombatSegment {
    std::optional<std::string> combat_started_at_utc;
    std::optional<std::string> combat_ended_at_utc;
    std::optional<std::string> zone_id;
    std::optional<std::string> zone_name;
    std::optional<std::string> segment_outcome;
    std::optional<std::int32_t> segment_index;

    bool operator==(const CombatSegment&) const = default;
};

struct RecordingMeta {
    std::string started_at_iso;
    std::optional<std::string> ended_at_iso;
    std::optional<double> duration_secs;
    std::optional<std::string> backend;
    std::uint64_t segment_count = 0;
    CombatSegment combat;

    bool operator==(const RecordingMeta&) const = default;
};

// The record as a JSON object in field order; absent optional fields are left out.
Json to_json(const RecordingMeta& meta);
// The file's text: two-space indent, no newline after the closing brace.
std::string render_sidecar(const RecordingMeta& meta);
// Reads the sidecar text by the file's rules (object or array form, no duplicate keys).
Result<RecordingMeta> parse_sidecar(std::string_view text);

// Writes folder/"recording.tarvio.json" through a temporary file and a rename.
// The folder must exist.
Result<void> write_sidecar(const std::filesystem::path& folder, const RecordingMeta& meta);

// folder/"recording.tarvio.json" read and parsed; none when it is missing or cannot be read.
std::optional<RecordingMeta> read_sidecar(const std::filesystem::path& folder);

// The sidecar of the nearest folder (the file's own, its parent, its grandparent) that has one;
// none when there is none or the nearest one cannot be read.
std::optional<RecordingMeta> sidecar_for_path(const std::filesystem::path& file);

}  // namespace tarvio::record

/*
 * Turns the JSON config argument into a RecordingConfig, and turns its two enums into text or
 * pixel sizes. read_recording_config starts from a config holding the member defaults and lets one
 * table, kFields, serve both accepted forms: object keys are looked up by name, array elements by
 * position. A table entry's reader checks one value and writes it to one member, and the first
 * reader to fail ends the read with its error, so a caller never gets a half-read config.
 */
#include "commands/record/config.hpp"

#include <array>
#include <iterator>

#include "support/json_reader.hpp"
#include "support/text.hpp"

namespace tarvio::record {
namespace {

using json_reader::Field;
using json_reader::read_array;
using json_reader::read_bool;
using json_reader::read_enum;
using json_reader::read_integer;
using json_reader::read_into;
using json_reader::read_nullable;
using json_reader::read_string;

// The order must follow RecordingVideoSourceKind, because video_source_kind_text uses the enum
// value as the index: Region is 3 and gives "region".
constexpr std::array<std::string_view, 4> kKindTexts{"monitor", "window", "portal", "region"};
// Same order as RecordingVideoScale, so "r1080" sits at index 2 like R1080.
constexpr std::array<std::string_view, 5> kScaleTexts{"source", "r1440", "r1080", "r720", "r480"};

// An absolute path; a blank text means the default root.
Result<std::optional<std::string>> read_output_dir(const Json& value) {
    auto text = read_string(value);
    if (!text) return std::unexpected(text.error());
    // Trimming serves this test only; the path is kept with its spaces. "/rec " stays as sent,
    // while " /rec" is refused below because it begins with a space.
    if (trim_unicode(*text).empty()) return std::optional<std::string>{};
    if (!text->starts_with('/')) return json_reader::invalid_value(value, "an absolute path for output_dir");
    return std::optional<std::string>{*text};
}

// The fields in the order of the array form; each takes its member's default when not sent.
constexpr Field<RecordingConfig> kFields[] = {
    {"output_dir", read_into<&RecordingConfig::output_dir, read_output_dir>},
    {"framerate", read_into<&RecordingConfig::framerate, read_integer<std::uint32_t>>},
    {"capture_cursor", read_into<&RecordingConfig::capture_cursor, read_bool>},
    {"video_source_kind",
     read_into<&RecordingConfig::video_source_kind, read_enum<RecordingVideoSourceKind, kKindTexts>>},
    {"video_source_id", read_into<&RecordingConfig::video_source_id, read_nullable<read_string>>},
    {"audio_sources", read_into<&RecordingConfig::audio_sources, read_array<read_string>>},
    {"segment_duration_secs", read_into<&RecordingConfig::segment_duration_secs, read_integer<std::uint32_t>>},
    {"video_scale", read_into<&RecordingConfig::video_scale, read_enum<RecordingVideoScale, kScaleTexts>>},
    {"crf", read_into<&RecordingConfig::crf, read_integer<std::uint8_t>>},
    {"encoder_preset", read_into<&RecordingConfig::encoder_preset, read_string>},
    {"audio_bitrate_kbps", read_into<&RecordingConfig::audio_bitrate_kbps, read_integer<std::uint32_t>>},
    {"buffer_mode", read_into<&RecordingConfig::buffer_mode, read_bool>},
    {"buffer_retention_secs", read_into<&RecordingConfig::buffer_retention_secs, read_integer<std::uint32_t>>},
};

}  // namespace

std::string_view video_source_kind_text(RecordingVideoSourceKind kind) {
    // at() throws for a value cast from outside the enum instead of reading past the table.
    return kKindTexts.at(static_cast<std::size_t>(kind));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> video_scale_size(RecordingVideoScale scale) {
    switch (scale) {
        case RecordingVideoScale::Source: return std::nullopt;
        case RecordingVideoScale::R1440: return std::pair{2560u, 1440u};
        case RecordingVideoScale::R1080: return std::pair{1920u, 1080u};
        case RecordingVideoScale::R720: return std::pair{1280u, 720u};
        // 480 * 16 / 9 is 853.3; 854 is the next even width.
        case RecordingVideoScale::R480: return std::pair{854u, 480u};
    }
    return std::nullopt;
}

Result<RecordingConfig> read_recording_config(const Json& value) {
    RecordingConfig config;
    if (value.is_null()) return config;
    if (value.is_object()) {
        // Keys the record does not have are skipped, whatever their value.
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto* field = json_reader::find_field<RecordingConfig>(kFields, it.key());
            if (!field) continue;
            if (auto read = field->read(it.value(), config); !read) return std::unexpected(read.error());
        }
        return config;
    }
    if (value.is_array()) {
        // Checked before any element is read, since the loop below indexes kFields by position. A
        // shorter array is fine: ["/rec", 30] sets output_dir and framerate and leaves the other
        // members at their defaults. Inserting a field in the middle of the table would shift the
        // meaning of later elements.
        if (value.size() > std::size(kFields))
            return json_reader::invalid_length(value.size(), "fewer elements in array");
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = kFields[i].read(value[i], config); !read) return std::unexpected(read.error());
        }
        return config;
    }
    return json_reader::invalid_type(value, "struct RecordingConfig");
}

}  // namespace tarvio::record

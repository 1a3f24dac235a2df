#include "commands/record/config.hpp"

#include <array>
#include <limits>

#include "support/text.hpp"

namespace tarvio::record {
namespace {

constexpr std::array<std::string_view, 4> kKindTexts{"monitor", "window", "portal", "region"};
constexpr std::array<std::string_view, 5> kScaleTexts{"source", "r1440", "r1080", "r720", "r480"};
constexpr std::size_t kFieldCount = 13;

// How a JSON value is named in reader messages, e.g. string "abc", integer `5`, map.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
    return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

template <class Unsigned>
Result<Unsigned> read_unsigned(const Json& value, std::string_view type_name) {
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<Unsigned>::max());
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max)
            return fail("invalid value: integer `" + value.dump() + "`, expected " + std::string(type_name));
        return static_cast<Unsigned>(number);
    }
    if (value.is_number_integer()) {
        // Signed storage here means the number is negative.
        return fail("invalid value: integer `" + value.dump() + "`, expected " + std::string(type_name));
    }
    return invalid_type(value, type_name);
}

template <std::size_t N>
std::string variant_list(const std::array<std::string_view, N>& texts) {
    std::string list;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) list += ", ";
        list += "`" + std::string(texts[i]) + "`";
    }
    return list;
}

// A string naming a variant, or an object with that single key and a null value.
template <std::size_t N>
Result<std::size_t> read_variant(const Json& value, const std::array<std::string_view, N>& texts) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object()) {
        if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
        name = value.begin().key();
        if (!value.begin().value().is_null()) return invalid_type(value.begin().value(), "null");
    } else {
        return invalid_type(value, "string or map");
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == name) return i;
    }
    return fail("unknown variant `" + name + "`, expected one of " + variant_list(texts));
}

Result<std::optional<std::string>> read_output_dir(const Json& value) {
    auto text = read_text(value);
    if (!text) return std::unexpected(text.error());
    if (trim_unicode(*text).empty()) return std::optional<std::string>{};
    if (!text->starts_with('/')) {
        return fail("invalid value: string " + Json(*text).dump() + ", expected an absolute path for output_dir");
    }
    return std::optional<std::string>{*text};
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> list;
    for (const auto& item : value) {
        auto text = read_text(item);
        if (!text) return std::unexpected(text.error());
        list.push_back(std::move(*text));
    }
    return list;
}

// Reads field `index` (declaration order) from `value` into `config`.
Result<void> read_field(std::size_t index, const Json& value, RecordingConfig& config) {
    auto store = [](auto read, auto& field) -> Result<void> {
        if (!read) return std::unexpected(read.error());
        field = std::move(*read);
        return {};
    };
    switch (index) {
        case 0: return store(read_output_dir(value), config.output_dir);
        case 1: return store(read_unsigned<std::uint32_t>(value, "u32"), config.framerate);
        case 2: return store(read_bool(value), config.capture_cursor);
        case 3: {
            auto variant = read_variant(value, kKindTexts);
            if (!variant) return std::unexpected(variant.error());
            config.video_source_kind = static_cast<RecordingVideoSourceKind>(*variant);
            return {};
        }
        case 4:
            if (value.is_null()) {
                config.video_source_id.reset();
                return {};
            }
            return store(read_text(value), config.video_source_id);
        case 5: return store(read_text_list(value), config.audio_sources);
        case 6: return store(read_unsigned<std::uint32_t>(value, "u32"), config.segment_duration_secs);
        case 7: {
            auto variant = read_variant(value, kScaleTexts);
            if (!variant) return std::unexpected(variant.error());
            config.video_scale = static_cast<RecordingVideoScale>(*variant);
            return {};
        }
        case 8: return store(read_unsigned<std::uint8_t>(value, "u8"), config.crf);
        case 9: return store(read_text(value), config.encoder_preset);
        case 10: return store(read_unsigned<std::uint32_t>(value, "u32"), config.audio_bitrate_kbps);
        case 11: return store(read_bool(value), config.buffer_mode);
        case 12: return store(read_unsigned<std::uint32_t>(value, "u32"), config.buffer_retention_secs);
        default: return {};
    }
}

constexpr std::array<std::string_view, kFieldCount> kFieldNames{"output_dir",
                                                                "framerate",
                                                                "capture_cursor",
                                                                "video_source_kind",
                                                                "video_source_id",
                                                                "audio_sources",
                                                                "segment_duration_secs",
                                                                "video_scale",
                                                                "crf",
                                                                "encoder_preset",
                                                                "audio_bitrate_kbps",
                                                                "buffer_mode",
                                                                "buffer_retention_secs"};

std::optional<std::size_t> field_index(std::string_view key) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (kFieldNames[i] == key) return i;
    }
    return std::nullopt;
}

}  // namespace

std::string_view video_source_kind_text(RecordingVideoSourceKind kind) {
    return kKindTexts.at(static_cast<std::size_t>(kind));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> video_scale_size(RecordingVideoScale scale) {
    switch (scale) {
        case RecordingVideoScale::Source: return std::nullopt;
        case RecordingVideoScale::R1440: return std::pair{2560u, 1440u};
        case RecordingVideoScale::R1080: return std::pair{1920u, 1080u};
        case RecordingVideoScale::R720: return std::pair{1280u, 720u};
        case RecordingVideoScale::R480: return std::pair{854u, 480u};
    }
    return std::nullopt;
}

Result<RecordingConfig> read_recording_config(const Json& value) {
    RecordingConfig config;
    if (value.is_null()) return config;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto index = field_index(it.key());
            if (!index) continue;
            if (auto read = read_field(*index, it.value(), config); !read) return std::unexpected(read.error());
        }
        return config;
    }
    if (value.is_array()) {
        if (value.size() > kFieldCount) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = read_field(i, value[i], config); !read) return std::unexpected(read.error());
        }
        return config;
    }
    return invalid_type(value, "struct RecordingConfig");
}

}  // namespace tarvio::record

#include "commands/record/sidecar.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

#include "commands/record/commands.hpp"
#include "support/atomic_write.hpp"
#include "support/small_file.hpp"
#include "support/text.hpp"

namespace tarvio::record {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kKeys = {
    "started_at_iso",      "ended_at_iso", "duration_secs", "backend",         "segment_count", "combat_started_at_utc",
    "combat_ended_at_utc", "zone_id",      "zone_name",     "segment_outcome", "segment_index"};

void put_text(Json& object, std::string_view key, const std::optional<std::string>& value) {
    if (value) object[std::string(key)] = *value;
}

// Reading of one field value; null is accepted only where the field is optional.
Result<void> read_required_text(const Json& v, std::string& out) {
    if (!v.is_string()) return fail("started_at_iso must be a string");
    out = v.get<std::string>();
    return {};
}

Result<void> read_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return fail("expected a string");
    out = v.get<std::string>();
    return {};
}

Result<void> read_duration(const Json& v, std::optional<double>& out) {
    if (v.is_null()) return {};
    if (!v.is_number()) return fail("expected a number");
    out = v.get<double>();
    return {};
}

Result<void> read_count(const Json& v, std::uint64_t& out) {
    if (!v.is_number_unsigned()) {
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
            out = static_cast<std::uint64_t>(v.get<std::int64_t>());
            return {};
        }
        return fail("segment_count must be an unsigned integer");
    }
    out = v.get<std::uint64_t>();
    return {};
}

Result<void> read_index(const Json& v, std::optional<std::int32_t>& out) {
    if (v.is_null()) return {};
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return fail("segment_index out of range");
        out = static_cast<std::int32_t>(n);
        return {};
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            return fail("segment_index out of range");
        out = static_cast<std::int32_t>(n);
        return {};
    }
    return fail("segment_index must be an integer");
}

Result<void> read_field(std::size_t index, const Json& v, RecordingMeta& meta) {
    switch (index) {
        case 0: return read_required_text(v, meta.started_at_iso);
        case 1: return read_text(v, meta.ended_at_iso);
        case 2: return read_duration(v, meta.duration_secs);
        case 3: return read_text(v, meta.backend);
        case 4: return read_count(v, meta.segment_count);
        case 5: return read_text(v, meta.combat.combat_started_at_utc);
        case 6: return read_text(v, meta.combat.combat_ended_at_utc);
        case 7: return read_text(v, meta.combat.zone_id);
        case 8: return read_text(v, meta.combat.zone_name);
        case 9: return read_text(v, meta.combat.segment_outcome);
        default: return read_index(v, meta.combat.segment_index);
    }
}

Result<RecordingMeta> read_object(const Json& object) {
    RecordingMeta meta;
    bool has_start = false;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        auto it = object.find(std::string(kKeys[i]));
        if (it == object.end()) continue;
        if (i == 0) has_start = true;
        if (auto read = read_field(i, *it, meta); !read) return fail(std::string(kKeys[i]) + ": " + read.error());
    }
    if (!has_start) return fail("missing field started_at_iso");
    return meta;
}

Result<RecordingMeta> read_array(const Json& array) {
    if (array.size() < 4) return fail("the array form needs at least four elements");
    if (array.size() > kKeys.size()) return fail("the array form has too many elements");
    RecordingMeta meta;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (auto read = read_field(i, array[i], meta); !read) return fail(std::string(kKeys[i]) + ": " + read.error());
    }
    return meta;
}

}  // namespace

Json to_json(const RecordingMeta& meta) {
    Json object = Json::object();
    object["started_at_iso"] = meta.started_at_iso;
    put_text(object, "ended_at_iso", meta.ended_at_iso);
    if (meta.duration_secs) {
        if (std::isfinite(*meta.duration_secs)) object["duration_secs"] = *meta.duration_secs;
        else object["duration_secs"] = nullptr;
    }
    put_text(object, "backend", meta.backend);
    object["segment_count"] = meta.segment_count;
    put_text(object, "combat_started_at_utc", meta.combat.combat_started_at_utc);
    put_text(object, "combat_ended_at_utc", meta.combat.combat_ended_at_utc);
    put_text(object, "zone_id", meta.combat.zone_id);
    put_text(object, "zone_name", meta.combat.zone_name);
    put_text(object, "segment_outcome", meta.combat.segment_outcome);
    if (meta.combat.segment_index) object["segment_index"] = *meta.combat.segment_index;
    return object;
}

std::string render_sidecar(const RecordingMeta& meta) {
    return to_json(meta).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<RecordingMeta> parse_sidecar(std::string_view text) {
    // Duplicate keys of the top-level object are an error; nested values are only skipped.
    bool top_is_object = false;
    bool duplicate = false;
    std::set<std::string> seen;
    Json::parser_callback_t watch = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
        if (depth == 0 && event == nlohmann::detail::parse_event_t::object_start) top_is_object = true;
        if (top_is_object && depth == 1 && event == nlohmann::detail::parse_event_t::key) {
            if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) return fail("invalid JSON");
    if (duplicate) return fail("duplicate key");
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return fail("expected an object or an array");
}

Result<void> write_sidecar(const fs::path& folder, const RecordingMeta& meta) {
    const fs::path target = folder / kSidecarFileName;
    auto written = write_file_atomically(target, render_sidecar(meta));
    if (!written) return fail("Failed to write recording sidecar at " + path_text(target) + ": " + written.error());
    return {};
}

std::optional<RecordingMeta> read_sidecar(const fs::path& folder) {
    auto content = read_small_file(folder / kSidecarFileName);
    if (!content || !*content || !is_valid_utf8(**content)) return std::nullopt;
    auto meta = parse_sidecar(**content);
    if (!meta) return std::nullopt;
    return *meta;
}

namespace {

// The folder above a path: none for the root and for the empty path.
std::optional<fs::path> parent_of(fs::path path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    path = text;
    if (path.empty() || !path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

}  // namespace

std::optional<RecordingMeta> sidecar_for_path(const fs::path& file) {
    std::optional<fs::path> folder = parent_of(file);
    for (int level = 0; folder && level < 3; ++level) {
        std::error_code ec;
        if (fs::is_regular_file(*folder / kSidecarFileName, ec)) return read_sidecar(*folder);
        folder = parent_of(*folder);
    }
    return std::nullopt;
}

Result<Json> get_recording_meta(const std::string& file_path, RecorderState&, CoreServices&) {
    std::error_code ec;
    auto status = fs::status(fs::path(file_path), ec);
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        return fail("File does not exist.");
    auto meta = sidecar_for_path(fs::path(file_path));
    if (!meta) return Json(nullptr);
    return to_json(*meta);
}

}  // namespace tarvio::record

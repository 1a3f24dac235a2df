/*
 * Turns a recording's metadata into the sidecar's JSON text and back, and finds the sidecar that
 * belongs to a given file. Writing goes from to_json through render_sidecar to an atomic file
 * write; reading goes from read_sidecar through parse_sidecar, which hands the value to
 * read_object or read_array. Both readers are driven by the kFields table, while to_json names its
 * keys by hand, so a new field has to be added in both places. It belongs at the table's end,
 * because the array form knows fields only by position. get_recording_meta answers a request with
 * the same JSON that the file is written from.
 */
#include "commands/record/sidecar.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <type_traits>

#include "commands/record/commands.hpp"
#include "support/atomic_write.hpp"
#include "support/json_reader.hpp"
#include "support/small_file.hpp"
#include "support/text.hpp"

namespace tarvio::record {

namespace fs = std::filesystem;

namespace {

using json_reader::Field;
using json_reader::read_integer;
using json_reader::read_nullable;
using json_reader::read_number;
using json_reader::read_string;

// An absent value leaves no key at all, not a null.
void put_text(Json& object, std::string_view key, const std::optional<std::string>& value) {
    if (value) object[std::string(key)] = *value;
}

// A row's reader for a member of the record or of the fight it keeps.
template <auto Member, auto Read>
Result<void> read_meta(const Json& value, RecordingMeta& meta) {
    using Owner = typename json_reader::member_traits<decltype(Member)>::record;
    // The member pointer's own class picks the target, so one table can list fields of
    // RecordingMeta and of the CombatSegment inside it.
    if constexpr (std::is_same_v<Owner, CombatSegment>) return json_reader::store(Read(value), meta.combat.*Member);
    else return json_reader::store(Read(value), meta.*Member);
}

// The fields in key order, which is the order of the array form. Null is accepted only where a
// field is optional; "segment_count" is 0 when absent.
constexpr Field<RecordingMeta> kFields[] = {
    {"started_at_iso", read_meta<&RecordingMeta::started_at_iso, read_string>},
    {"ended_at_iso", read_meta<&RecordingMeta::ended_at_iso, read_nullable<read_string>>},
    {"duration_secs", read_meta<&RecordingMeta::duration_secs, read_nullable<read_number>>},
    {"backend", read_meta<&RecordingMeta::backend, read_nullable<read_string>>},
    {"segment_count", read_meta<&RecordingMeta::segment_count, read_integer<std::uint64_t>>},
    {"combat_started_at_utc", read_meta<&CombatSegment::combat_started_at_utc, read_nullable<read_string>>},
    {"combat_ended_at_utc", read_meta<&CombatSegment::combat_ended_at_utc, read_nullable<read_string>>},
    {"zone_id", read_meta<&CombatSegment::zone_id, read_nullable<read_string>>},
    {"zone_name", read_meta<&CombatSegment::zone_name, read_nullable<read_string>>},
    {"segment_outcome", read_meta<&CombatSegment::segment_outcome, read_nullable<read_string>>},
    {"segment_index", read_meta<&CombatSegment::segment_index, read_nullable<read_integer<std::int32_t>>>},
};
// The array form holds at least the fields up to "backend".
constexpr std::size_t kFirstArrayFields = 4;

std::string field_error(std::string_view key, std::string_view detail) {
    return std::string(key) + ": " + std::string(detail);
}

// Walks the table, not the object, so unknown keys are ignored and absent ones keep their
// defaults. With several bad fields, the first in table order gives the error.
Result<RecordingMeta> read_object(const Json& object) {
    RecordingMeta meta;
    for (const Field<RecordingMeta>& field : kFields) {
        const Json* value = json_reader::find_key(object, field.key);
        if (!value) continue;
        if (auto read = field.read(*value, meta); !read) return fail(field_error(field.key, read.error()));
    }
    // The one required key. It is tested by presence because a missing start would otherwise pass
    // as an empty string.
    if (!object.contains("started_at_iso")) return fail(json_reader::missing_key_text("started_at_iso"));
    return meta;
}

// Element i belongs to kFields[i]: 4 elements end at "backend" and leave segment_count 0, 6 end at
// "combat_started_at_utc", and 12 are refused because the table has 11 rows.
Result<RecordingMeta> read_array(const Json& array) {
    if (array.size() < kFirstArrayFields)
        return json_reader::invalid_length(array.size(), "at least 4 elements in array");
    if (array.size() > std::size(kFields)) return json_reader::invalid_length(array.size(), "fewer elements in array");
    RecordingMeta meta;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (auto read = kFields[i].read(array[i], meta); !read) return fail(field_error(kFields[i].key, read.error()));
    }
    return meta;
}

}  // namespace

Json to_json(const RecordingMeta& meta) {
    Json object = Json::object();
    object["started_at_iso"] = meta.started_at_iso;
    put_text(object, "ended_at_iso", meta.ended_at_iso);
    if (meta.duration_secs) {
        // JSON has no NaN or infinity, so such a duration becomes null, which the reader accepts
        // for this field.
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
    // Tests presence, not value, so index 0 is written too.
    if (meta.combat.segment_index) object["segment_index"] = *meta.combat.segment_index;
    return object;
}

std::string render_sidecar(const RecordingMeta& meta) {
    // Non-ASCII text is written as it is. With the replace handler, invalid UTF-8 becomes the
    // replacement character; the default handler would throw.
    return to_json(meta).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<RecordingMeta> parse_sidecar(std::string_view text) {
    // Duplicate keys of the top-level object are an error; nested values are only skipped.
    bool top_is_object = false;
    bool duplicate = false;
    std::set<std::string> seen;
    // The parser alone would accept a repeated key silently, so this callback records them. The
    // top object's keys arrive at depth 1; those of an object nested in it arrive at depth 2 and
    // are not checked.
    Json::parser_callback_t watch = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
        if (depth == 0 && event == nlohmann::detail::parse_event_t::object_start) top_is_object = true;
        if (top_is_object && depth == 1 && event == nlohmann::detail::parse_event_t::key) {
            if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
        }
        // False would drop the value from the result.
        return true;
    };
    // The final false turns exceptions off: bad syntax gives a discarded value, tested before the
    // duplicate flag.
    Json value = Json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) return fail("invalid JSON");
    if (duplicate) return fail("duplicate key");
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return json_reader::invalid_type(value, "an object or an array");
}

Result<void> write_sidecar(const fs::path& folder, const RecordingMeta& meta) {
    const fs::path target = folder / kSidecarFileName;
    auto written = write_file_atomically(target, render_sidecar(meta));
    if (!written) return fail("Failed to write recording sidecar at " + path_text(target) + ": " + written.error());
    return {};
}

// A failed read, no content, invalid UTF-8 and a parse error all end as none, so a caller cannot
// tell a damaged sidecar from a missing one.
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
    // Trailing slashes go first, since parent_path of "/a/b/" is "/a/b" and would not climb. A
    // lone "/" is kept.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    path = text;
    if (path.empty() || !path.has_relative_path()) return std::nullopt;
    // A bare "clip.mkv" gives the empty path, so the sidecar is then looked up relative to the
    // current directory; the next step up gives none and ends the search.
    return path.parent_path();
}

}  // namespace

// For "/r/saved/c/part_0000.mkv" this looks in "/r/saved/c", "/r/saved" and "/r". A folder passed
// in is not searched itself, only those above it.
std::optional<RecordingMeta> sidecar_for_path(const fs::path& file) {
    std::optional<fs::path> folder = parent_of(file);
    for (int level = 0; folder && level < 3; ++level) {
        std::error_code ec;
        // The error code overload does not throw on a file system error; a folder that cannot be
        // examined counts as having no sidecar, and the search goes on upward.
        if (fs::is_regular_file(*folder / kSidecarFileName, ec)) return read_sidecar(*folder);
        folder = parent_of(*folder);
    }
    return std::nullopt;
}

Result<Json> get_recording_meta(const std::string& file_path, RecorderState&, CoreServices&) {
    std::error_code ec;
    auto status = fs::status(fs::path(file_path), ec);
    // Any status error gives this same message, not just a missing file.
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        return fail("File does not exist.");
    auto meta = sidecar_for_path(fs::path(file_path));
    // An existing file without a readable sidecar is a success with JSON null, not an error.
    if (!meta) return Json(nullptr);
    return to_json(*meta);
}

}  // namespace tarvio::record

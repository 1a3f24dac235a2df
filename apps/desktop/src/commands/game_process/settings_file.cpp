/*
 * Converts the settings record to and from JSON, driven by one table that gives each field's key
 * and reader. Loading finds the path, reads the text and lets parse_settings fill a record by key
 * or by position; any failure gives an empty record. Saving renders the record, uses the same
 * parser to judge whether an existing file must be kept aside, and then replaces it, returning
 * failures to the caller. The array form, the older keys and to_json all rely on the table's row
 * order, so rows cannot be moved alone.
 */
#include "commands/game_process/settings_file.hpp"

#include <array>
#include <iterator>
#include <utility>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/atomic_write.hpp"
#include "support/json_reader.hpp"
#include "support/os_error.hpp"
#include "support/small_file.hpp"
#include "support/text.hpp"
#include "support/user_dirs.hpp"

namespace tarvio::game {
namespace fs = std::filesystem;
namespace {

using json_reader::Field;
using json_reader::read_into;
using json_reader::read_nullable;
using json_reader::read_string;

// Each setting is a text or null.
template <std::optional<std::string> AppSettings::*Member>
constexpr auto read_setting = read_into<Member, read_nullable<read_string>>;

// The settings under their current names, in the order of the written form and the array form.
constexpr Field<AppSettings> FIELDS[] = {
    {"game_process_path", read_setting<&AppSettings::game_process_path>},
    {"act_log_dir", read_setting<&AppSettings::act_log_dir>},
    {"event_source", read_setting<&AppSettings::event_source>},
    {"active_game", read_setting<&AppSettings::active_game>},
    {"act_ws_url", read_setting<&AppSettings::act_ws_url>},
};
constexpr std::size_t FIELD_COUNT = std::size(FIELDS);

// Older names that files written by earlier versions hold, with the row each one means.
constexpr std::pair<std::string_view, std::size_t> OLDER_KEYS[] = {{"ffxiv_exe_path", 0}, {"act_source", 2}};

// The row of a key (its current or older name), or none for a key that is skipped.
std::optional<std::size_t> field_of_key(std::string_view key) {
    for (std::size_t i = 0; i < FIELD_COUNT; ++i)
        if (FIELDS[i].key == key) return i;
    // An older name gives the same row as the current one: "act_source" and "event_source" both
    // give 2. This is what lets parse_settings notice a file that uses both.
    for (const auto& [older, row] : OLDER_KEYS)
        if (older == key) return row;
    return std::nullopt;
}

Result<AppSettings> settings_from_array(const Json& array) {
    // Refusing long arrays first keeps FIELDS[i] in range below. A shorter array leaves the
    // remaining settings at none: ["a", null] sets only game_process_path.
    if (array.size() > FIELD_COUNT) return json_reader::invalid_length(array.size(), "fewer elements in array");
    AppSettings settings;
    for (std::size_t i = 0; i < array.size(); ++i)
        if (auto read = FIELDS[i].read(array[i], settings); !read) return std::unexpected(read.error());
    return settings;
}

Result<AppSettings> settings_from_object(const Json& object) {
    AppSettings settings;
    for (const auto& [key, value] : object.items()) {
        std::optional<std::size_t> row = field_of_key(key);
        if (!row) continue;
        // One value that its reader refuses rejects the whole record, not just that setting.
        if (auto read = FIELDS[*row].read(value, settings); !read) return std::unexpected(read.error());
    }
    return settings;
}

}  // namespace

Result<fs::path> settings_path() {
    std::optional<fs::path> folder = app_config_dir();
    if (!folder) return fail("Could not resolve app config dir: no home or configuration folder is known");
    std::error_code error;
    // An existing folder is no error here, so this can run on each load and save.
    fs::create_directories(*folder, error);
    if (error) return fail("Could not create config dir: " + os_error_text(error));
    return *folder / SETTINGS_FILE_NAME;
}

Json to_json(const AppSettings& settings) {
    Json out = Json::object();
    auto or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    // Each index must name the row of the member beside it, or a saved value would come back in
    // another setting.
    out[FIELDS[0].key] = or_null(settings.game_process_path);
    out[FIELDS[1].key] = or_null(settings.act_log_dir);
    out[FIELDS[2].key] = or_null(settings.event_source);
    out[FIELDS[3].key] = or_null(settings.active_game);
    out[FIELDS[4].key] = or_null(settings.act_ws_url);
    return out;
}

std::string render_settings(const AppSettings& settings) {
    // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
    // would throw on them.
    return to_json(settings).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<AppSettings> parse_settings(std::string_view text) {
    // The parser would skip a byte-order mark; only white space may surround the value.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark before the value");
    // Repeats have to be noticed while parsing, because the finished object holds one value per
    // key and no longer shows them.
    bool repeated_field = false;
    std::array<bool, FIELD_COUNT> seen{};
    auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Depth 1 is the outermost object. Keys nested inside the value of a skipped key are not
        // settings and may repeat these names.
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
            if (std::optional<std::size_t> row = field_of_key(parsed.get_ref<const std::string&>())) {
                if (seen[*row]) repeated_field = true;
                seen[*row] = true;
            }
        }
        // Returning true keeps each element, so the callback only observes and leaves the document
        // unchanged.
        return true;
    };
    // The final false turns off exceptions; a syntax error then gives a discarded value, tested
    // next.
    nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), watch_keys, false);
    if (document.is_discarded()) return fail("not valid JSON");
    if (repeated_field) return fail("a setting is given twice");
    if (document.is_array()) return settings_from_array(document);
    if (document.is_object()) return settings_from_object(document);
    return fail("settings must be an object or an array");
}

Result<void> save_to_disk(const AppSettings& settings) {
    Result<fs::path> file = settings_path();
    if (!file) return fail(file.error());
    std::string text;
    try {
        // Rendering comes before any change to an existing file, so a failure here leaves it as it
        // was.
        text = render_settings(settings);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    // Whatever is there and cannot be read as settings, a folder included, is kept aside.
    Result<void> kept = keep_aside_if_unreadable(
        *file, [](std::string_view text) { return parse_settings(text).has_value(); },
        AlsoKeepAside::FoldersAndBrokenLinks);
    // Stops before the write, since otherwise an unreadable file that could not be moved aside
    // would be overwritten.
    if (!kept) return fail("Failed to write settings: " + kept.error());
    if (Result<void> written = write_file_atomically(*file, text); !written) {
        return fail("Failed to write settings: " + written.error());
    }
    return {};
}

AppSettings load_settings_file() {
    Result<fs::path> file = settings_path();
    if (!file) return {};
    Result<std::optional<std::string>> text = read_small_file(*file);
    // The outer test catches a failed read and the inner one a read that gave no content. Both
    // count as having no settings.
    if (!text || !*text) return {};
    Result<AppSettings> settings = parse_settings(**text);
    return settings ? *settings : AppSettings{};
}

}  // namespace tarvio::game

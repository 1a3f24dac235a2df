#include "commands/game_process/settings_file.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/atomic_write.hpp"
#include "support/os_error.hpp"
#include "support/small_file.hpp"
#include "support/text.hpp"
#include "support/user_dirs.hpp"

namespace tarvio::game {
namespace fs = std::filesystem;
namespace {

using Field = std::optional<std::string> AppSettings::*;

constexpr std::array<Field, 5> FIELDS = {
    &AppSettings::game_process_path, &AppSettings::act_log_dir, &AppSettings::event_source,
    &AppSettings::active_game,       &AppSettings::act_ws_url,
};
constexpr std::array<const char*, 5> KEYS = {"game_process_path", "act_log_dir", "event_source", "active_game",
                                             "act_ws_url"};

// Index of the field a key names (current or older name), or -1 for a key we skip.
int field_of_key(std::string_view key) {
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (key == KEYS[i]) return static_cast<int>(i);
    }
    if (key == "ffxiv_exe_path") return 0;
    if (key == "act_source") return 2;
    return -1;
}

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Result<std::optional<std::string>> string_or_null(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
    return fail("a setting must be a string or null");
}

Result<AppSettings> settings_from_array(const nlohmann::json& array) {
    if (array.size() > FIELDS.size()) return fail("too many elements");
    AppSettings settings;
    for (std::size_t i = 0; i < array.size(); ++i) {
        Result<std::optional<std::string>> value = string_or_null(array[i]);
        if (!value) return fail(value.error());
        settings.*FIELDS[i] = std::move(*value);
    }
    return settings;
}

Result<AppSettings> settings_from_object(const nlohmann::json& object) {
    AppSettings settings;
    for (const auto& [key, value] : object.items()) {
        int field = field_of_key(key);
        if (field < 0) continue;
        Result<std::optional<std::string>> text = string_or_null(value);
        if (!text) return fail(text.error());
        settings.*FIELDS[static_cast<std::size_t>(field)] = std::move(*text);
    }
    return settings;
}

}  // namespace

Result<fs::path> settings_path() {
    std::optional<fs::path> folder = app_config_dir();
    if (!folder) return fail("Could not resolve app config dir: no home or configuration folder is known");
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return fail("Could not create config dir: " + os_error_text(error));
    return *folder / SETTINGS_FILE_NAME;
}

Json to_json(const AppSettings& settings) {
    Json out = Json::object();
    for (std::size_t i = 0; i < FIELDS.size(); ++i) out[KEYS[i]] = or_null(settings.*FIELDS[i]);
    return out;
}

std::string render_settings(const AppSettings& settings) {
    return to_json(settings).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<AppSettings> parse_settings(std::string_view text) {
    // The parser would skip a byte-order mark; only white space may surround the value.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark before the value");
    bool repeated_field = false;
    std::array<bool, 5> seen{};
    auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
            int field = field_of_key(parsed.get_ref<const std::string&>());
            if (field >= 0) {
                if (seen[static_cast<std::size_t>(field)]) repeated_field = true;
                seen[static_cast<std::size_t>(field)] = true;
            }
        }
        return true;
    };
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
        text = render_settings(settings);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    // Whatever is there and cannot be read as settings, a folder included, is kept aside.
    Result<void> kept = keep_aside_if_unreadable(
        *file, [](std::string_view text) { return parse_settings(text).has_value(); },
        AlsoKeepAside::FoldersAndBrokenLinks);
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
    if (!text || !*text) return {};
    Result<AppSettings> settings = parse_settings(**text);
    return settings ? *settings : AppSettings{};
}

}  // namespace tarvio::game

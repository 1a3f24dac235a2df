/*
 * Turns each settings command into one normalised value that is kept in the shared state and
 * written to disk. A setter cleans its argument and passes it to store_setting with a pointer to
 * the field it belongs to; the answer is the whole record after the change. init replaces the
 * whole state with what the file holds, so it belongs before the first setter.
 */
#include "commands/game_process/settings_commands.hpp"

#include "commands/game_process/commands.hpp"
#include "commands/game_process/settings_file.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

using Field = std::optional<std::string> AppSettings::*;

// Stores one field, then writes the whole record; the new value stays in memory even when
// the write fails.
Result<Json> store_setting(SettingsState& state, Field field, std::optional<std::string> value) {
    AppSettings copy;
    {
        std::lock_guard lock(state.mutex);
        state.settings.*field = std::move(value);
        // The copy is taken under the same lock as the change, so it surely contains it. Writing
        // the file happens after the lock is released, and readers need not wait for the disk.
        copy = state.settings;
    }
    if (Result<void> saved = save_to_disk(copy); !saved) return fail(saved.error());
    return to_json(copy);
}

}  // namespace

std::string normalize_act_source(std::string_view source) {
    std::string value = lower_unicode(trim_unicode(source));
    if (value == "file" || value == "logfile") return "file";
    if (value == "websocket") return "websocket";
    // Unknown and blank texts end here, so set_act_source stores a definite word and never clears
    // the field.
    return "auto";
}

std::optional<std::string> normalize_trimmed_text(std::string_view text) {
    std::string value = trim_unicode(text);
    // A blank argument therefore clears the setting, which is written as null.
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> normalize_active_game(std::string_view game) {
    std::string value = lower_unicode(trim_unicode(game));
    // Automatic choice is stored as no value, so " Auto " and "" have the same effect.
    if (value.empty() || value == "auto") return std::nullopt;
    return value;
}

Json get_settings(SettingsState& settings) { return to_json(settings.snapshot()); }

Result<Json> set_game_process_path(const std::string& path, SettingsState& settings) {
    return store_setting(settings, &AppSettings::game_process_path, normalize_trimmed_text(path));
}

Result<Json> set_act_log_dir(const std::string& path, SettingsState& settings) {
    return store_setting(settings, &AppSettings::act_log_dir, normalize_trimmed_text(path));
}

Result<Json> set_act_source(const std::string& source, SettingsState& settings) {
    return store_setting(settings, &AppSettings::event_source, normalize_act_source(source));
}

Result<Json> set_act_ws_url(const std::string& url, SettingsState& settings) {
    return store_setting(settings, &AppSettings::act_ws_url, normalize_trimmed_text(url));
}

Result<Json> set_active_game(const std::string& game, SettingsState& settings) {
    return store_setting(settings, &AppSettings::active_game, normalize_active_game(game));
}

void init(SettingsState& settings) {
    // The file is read before the lock is taken, which keeps disk access out of the locked
    // section.
    AppSettings loaded = load_settings_file();
    std::lock_guard lock(settings.mutex);
    settings.settings = std::move(loaded);
}

}  // namespace tarvio::game

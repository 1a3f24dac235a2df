#pragma once
// Game settings and game-process commands and the process watcher, as the core calls them.
#include <string>

#include "commands/game_process/settings.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/services.hpp"

namespace tarvio::game {

Json get_settings(SettingsState& settings);
Result<Json> set_game_process_path(const std::string& path, SettingsState& settings);
Result<Json> set_act_log_dir(const std::string& path, SettingsState& settings);
Result<Json> set_act_source(const std::string& source, SettingsState& settings);
Result<Json> set_act_ws_url(const std::string& url, SettingsState& settings);
Result<Json> set_active_game(const std::string& game, SettingsState& settings);
Json get_game_process_status(SettingsState& settings);
Json is_game_process_running(const std::string& hint);

// Set-up step: load the settings file into the state.
void init(SettingsState& settings);
// Set-up step: the game-process watcher, which runs for the life of the process.
void spawn_process_watcher(SettingsState& settings, CoreServices& services);

}  // namespace tarvio::game

#pragma once
// Game and combat-log commands and the set-up step's background work, as the core calls them.
#include <string>

#include "commands/act_watcher/runtime_state.hpp"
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
Json get_act_status(SettingsState& settings, ActRuntimeState& act);

// Set-up step: load the settings file into the state.
void init(SettingsState& settings);
// Set-up step: the two background tasks that run for the life of the process.
void spawn_process_watcher(SettingsState& settings, CoreServices& services);
void spawn_ingestion_supervisor(SettingsState& settings, ActRuntimeState& act, CoreServices& services);

}  // namespace tarvio::game

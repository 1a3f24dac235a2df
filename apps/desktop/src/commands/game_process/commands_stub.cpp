// Game-integration commands that are not built yet. Each module removes its entries from
// here as it implements them.
#include "commands/game_process/commands.hpp"
#include "support/not_built.hpp"

namespace tarvio::game {

Json get_settings(SettingsState&) { return Json::object(); }
Result<Json> set_game_process_path(const std::string&, SettingsState&) { return not_built("set_game_process_path"); }
Result<Json> set_act_log_dir(const std::string&, SettingsState&) { return not_built("set_act_log_dir"); }
Result<Json> set_act_source(const std::string&, SettingsState&) { return not_built("set_act_source"); }
Result<Json> set_act_ws_url(const std::string&, SettingsState&) { return not_built("set_act_ws_url"); }
Result<Json> set_active_game(const std::string&, SettingsState&) { return not_built("set_active_game"); }
Json get_game_process_status(SettingsState&) { return Json::object(); }
Json is_game_process_running(const std::string&) { return false; }
Json get_act_status(SettingsState&, ActRuntimeState&) { return Json::object(); }

void init(SettingsState&) {}
void spawn_process_watcher(SettingsState&, CoreServices&) {}
void spawn_ingestion_supervisor(SettingsState&, ActRuntimeState&, CoreServices&) {}

}  // namespace tarvio::game

// Game-integration commands that are not built yet. Each module removes its entries from
// here as it implements them.
#include "commands/game_process/commands.hpp"
#include "support/not_built.hpp"

namespace tarvio::game {

Json get_act_status(SettingsState&, ActRuntimeState&) { return Json::object(); }

void spawn_ingestion_supervisor(SettingsState&, ActRuntimeState&, CoreServices&) {}

}  // namespace tarvio::game

#pragma once
// "get_act_status": the followed game, the combat-log folder and whether the source is live,
// and the combat-log file the tail follows.
#include "commands/act_watcher/runtime_state.hpp"
#include "commands/game_process/settings.hpp"
#include "support/json.hpp"

namespace tarvio::game {

Json get_act_status(SettingsState& settings, ActRuntimeState& act);

}  // namespace tarvio::game

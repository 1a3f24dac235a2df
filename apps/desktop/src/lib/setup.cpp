#include "lib/setup.hpp"

#include "commands/game_process/commands.hpp"

namespace tarvio {

void start_background_integration(Core& core) {
    game::init(core.settings);
    game::spawn_process_watcher(core.settings, core.services);
    game::spawn_ingestion_supervisor(core.settings, core.act, core.services);
}

}  // namespace tarvio

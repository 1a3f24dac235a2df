#include "lib/setup.hpp"

#include "commands/game_process/commands.hpp"

namespace tarvio {

void load_stored_state(Core& core) { game::init(core.settings); }

void start_background_integration(Core& core) {
    load_stored_state(core);
    game::spawn_process_watcher(core.settings, core.services);
    game::spawn_ingestion_supervisor(core.settings, core.act, core.services);
}

}  // namespace tarvio

#include "lib/setup.hpp"

#include "commands/adapters/supervisor.hpp"
#include "commands/game_process/commands.hpp"
#include "commands/record/folders.hpp"
#include "commands/record/library.hpp"
#include "commands/record/recovery.hpp"

namespace tarvio {

void load_stored_state(Core& core) { game::init(core.settings); }

void start_background_integration(Core& core) {
    load_stored_state(core);
    // What a killed run left in the recording root, mended off the window's thread.
    core.runtime.spawn_blocking([root = record::default_output_dir()] { record::recover_interrupted_work(root); });
    // The home page lists the newest recordings as soon as it shows: the library is read now.
    core.runtime.spawn_blocking([&core] { record::warm_recent_recordings(core.recorder); });
    game::spawn_process_watcher(core.settings, core.services);
    game::spawn_ingestion_supervisor(core.settings, core.act, core.services);
}

}  // namespace tarvio

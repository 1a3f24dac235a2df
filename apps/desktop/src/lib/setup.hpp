#pragma once
// The set-up step that runs once the window exists, minus the window work itself.
#include "lib/core.hpp"

namespace tarvio {

// Cancels the mouse's back and forward buttons so they never navigate the web view.
inline constexpr const char* MOUSE_NAV_GUARD_SCRIPT =
    "window.addEventListener('mouseup', function(e) { if (e.button === 3 || e.button === 4) { "
    "e.preventDefault(); } }, true);";

// Reads what the core keeps between runs (the settings); every run of the core starts with it.
void load_stored_state(Core& core);

// Loads the stored state, mends what a killed run left in the recording root, reads the
// recordings library once (so the home page's first listing finds it kept), and starts the
// process watcher and the ingestion supervisor.
void start_background_integration(Core& core);

}  // namespace tarvio

#pragma once
// The core's state for one run. Members are created in declaration order: the token store
// first (it reads its file at once), then the recorder, the settings and the combat-log
// runtime state, then the services the commands share.
#include "commands/act_watcher/runtime_state.hpp"
#include "commands/auth/token_store.hpp"
#include "commands/game_process/settings.hpp"
#include "commands/record/recorder_state.hpp"
#include "support/admitted_files.hpp"
#include "support/event_hub.hpp"
#include "support/runtime.hpp"
#include "support/services.hpp"

namespace tarvio {

struct Core {
    auth::TokenStore tokens;
    record::RecorderState recorder;
    game::SettingsState settings;
    game::ActRuntimeState act;

    AdmittedFiles admitted;
    EventHub events;
    Runtime runtime;
    CoreServices services{runtime, events, admitted};
};

}  // namespace tarvio

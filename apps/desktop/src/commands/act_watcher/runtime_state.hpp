#pragma once
// Live status of the combat-log integration, written by the ingestion supervisor.
#include <mutex>

namespace tarvio::game {

struct ActRuntime {
    // Fields belong to the combat-log runtime module.
};

struct ActRuntimeState {
    std::mutex mutex;
    ActRuntime runtime;
};

}  // namespace tarvio::game

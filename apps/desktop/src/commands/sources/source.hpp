#pragma once
// What the game's event sources (the combat-log files, the combat-log feed, the game-state
// listener) and the adapters that run them share.
#include <cstdint>

#include "support/services.hpp"

namespace tarvio::game {

struct SettingsState;
struct ActRuntimeState;

enum class EventSource : std::uint8_t {
    File = 0,       // the combat-log tool's log files
    Websocket = 1,  // the combat-log tool's WebSocket feed
    Gsi = 2,        // Counter-Strike 2's game-state posts
};

enum class SourceRun {
    Finished = 0,     // resolve the game again at once
    Unavailable = 1,  // try the next source
};

// The parts of the application a source run uses; all outlive every run.
struct GameContext {
    SettingsState& settings;
    ActRuntimeState& act;
    CoreServices& services;
};

}  // namespace tarvio::game

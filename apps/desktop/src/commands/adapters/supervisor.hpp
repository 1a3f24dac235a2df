#pragma once
// The ingestion supervisor: for the life of the process it decides which game to follow and
// runs that game's event sources one at a time.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/adapters/adapter.hpp"
#include "commands/adapters/cs2.hpp"
#include "commands/adapters/ffxiv.hpp"
#include "commands/game_process/process_list.hpp"

namespace tarvio::game {

// The two adapters in table order: the order of the process scan and of ambiguous keys.
class AdapterTable {
public:
    explicit AdapterTable(Cs2RoundTracker& rounds, GsiListenerOptions gsi = {}, WsSourceOptions websocket = {})
        : ffxiv_(websocket), cs2_(rounds, std::move(gsi)) {}

    const FfxivAdapter& ffxiv() const { return ffxiv_; }
    const Cs2Adapter& cs2() const { return cs2_; }
    std::array<const GameAdapter*, 2> in_order() const { return {&ffxiv_, &cs2_}; }

private:
    FfxivAdapter ffxiv_;
    Cs2Adapter cs2_;
};

struct GameResolution {
    enum class Kind { Single, Ambiguous, NoGame };

    Kind kind = Kind::NoGame;
    const GameAdapter* adapter = nullptr;  // Single only
    std::vector<std::string> keys;         // Ambiguous only, in table order
};

using ProcessLister = std::function<std::vector<ProcessInfo>()>;

// "cs2" and "ffxiv" name their adapter; "" and "auto" detect the game from the running
// processes; any other text follows no game. Comparisons are exact.
GameResolution resolve_active_game(std::string_view preference, const AdapterTable& table,
                                   const ProcessLister& list = list_processes);

// The sources to try for a source preference, before the adapter's own list filters them.
std::vector<EventSource> sources_to_try(std::string_view preference, const GameAdapter& adapter);

struct SupervisorOptions {
    ProcessLister list = list_processes;
    GsiListenerOptions gsi;
    WsSourceOptions websocket;
    std::chrono::milliseconds retry_wait{3000};
    // How often the supervisor ticks the detector, whatever source runs.
    std::chrono::milliseconds tick_period{750};
};

// Starts the supervisor task on the runtime; it never ends.
void spawn_ingestion_supervisor(GameContext context, SupervisorOptions options = {});
// Set-up step: the supervisor for the life of the process.
void spawn_ingestion_supervisor(SettingsState& settings, ActRuntimeState& act, CoreServices& services);

}  // namespace tarvio::game

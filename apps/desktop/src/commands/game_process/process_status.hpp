#pragma once
// Whether the configured game executable runs, for the commands and the watcher.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/game_process/process_list.hpp"
#include "commands/game_process/settings.hpp"
#include "support/json.hpp"
#include "support/services.hpp"

namespace tarvio::game {

inline constexpr const char* GAME_PROCESS_CHANGED_EVENT = "game-process-changed";

struct GameProcessStatus {
    bool running = false;
    std::optional<std::uint32_t> pid;
    bool configured = false;
    std::optional<std::string> process_path;  // as stored in the settings

    bool operator==(const GameProcessStatus&) const = default;
};

// The answer of get_game_process_status and the payload of game-process-changed.
Json to_json(const GameProcessStatus& status);

// Compares canonical forms (falling back to the text itself), ignoring letter case.
GameProcessStatus game_process_status(SettingsState& settings);
GameProcessStatus game_process_status_in(const std::optional<std::string>& configured,
                                         const std::vector<ProcessInfo>& processes);

// True when some executable's file name contains the trimmed, lower-cased hint.
bool any_process_named_like(std::string_view hint, const std::vector<ProcessInfo>& processes);

// Checks at once and then every interval, emitting the status whenever `running` flips.
void start_process_watcher(SettingsState& settings, CoreServices& services, std::chrono::milliseconds interval);

}  // namespace tarvio::game

/*
 * Looks up a director command in a table fixed at compile time, and turns the way it ends a pull
 * into the outcome word for the event.
 */
#include "commands/combat_detector/director_commands.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace tarvio::game {
namespace {

constexpr DirectorCommand DIRECTOR_COMMANDS[] = {
#include "director_commands.inc"
};

}  // namespace

std::span<const DirectorCommand> director_commands() { return DIRECTOR_COMMANDS; }

PullEnd director_pull_end(std::string_view command) {
    // The search stops at the first match, so if two rows held the same command the earlier one
    // would decide.
    auto found = std::ranges::find_if(DIRECTOR_COMMANDS, [&](const DirectorCommand& entry) {
        return equals_ignoring_ascii_case(entry.command, command);
    });
    return found == std::end(DIRECTOR_COMMANDS) ? PullEnd::None : found->ends;
}

std::optional<std::string_view> pull_end_outcome(PullEnd end) {
    switch (end) {
        case PullEnd::Wipe: return "wipe";
        case PullEnd::Clear: return "clear";
        case PullEnd::None: break;
    }
    return std::nullopt;
}

}  // namespace tarvio::game

#pragma once
// The combat log's director commands (field 3 of a type-33 line) that end a pull. The table is
// compiled from the JSON file the interface's log parser imports, so a pull ends on the same
// lines live and on import.
#include <optional>
#include <span>
#include <string_view>

namespace tarvio::game {

enum class PullEnd { None, Wipe, Clear };

struct DirectorCommand {
    std::string_view command;  // lower-case hexadecimal, as the table writes it
    PullEnd ends = PullEnd::None;
};

// Every command of the shared table, in its order.
std::span<const DirectorCommand> director_commands();

// How the command ends a pull; letter case is ignored. None for commands that end nothing and
// for commands not in the table.
PullEnd director_pull_end(std::string_view command);

// "wipe" or "clear"; none for PullEnd::None.
std::optional<std::string_view> pull_end_outcome(PullEnd end);

}  // namespace tarvio::game

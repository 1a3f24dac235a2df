#pragma once
// Questions the tests ask of the command table without running a command.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "lib/command_table.hpp"
#include "support/json_reader.hpp"

namespace tarvio {

// True for the names of the command table (exact match).
inline bool is_known_command(const std::string& name) { return find_command(name) != nullptr; }

// True for the commands that run on the runtime instead of a command thread.
inline bool is_async_command(const std::string& name) {
    const Command* command = find_command(name);
    return command && command->mode == Command::Mode::Async;
}

// The rejection for a raw-bytes payload, for a command that reads an argument key; none when
// the name is unknown or the command takes no arguments (it then runs as with {}).
inline std::optional<std::string> bytes_payload_rejection(const std::string& name) {
    const Command* command = find_command(name);
    if (!command || command->first_key.empty()) return std::nullopt;
    return CommandArgs::invalid_text(
        command->first_key, command->name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command->name,
                    command->first_key));
}

}  // namespace tarvio

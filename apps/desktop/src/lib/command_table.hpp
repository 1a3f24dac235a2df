#pragma once
// One row of the command table (its rows are in lib/dispatch.cpp): a command's name, whether it
// runs on a command thread or on the runtime, the first argument key it reads, and its run.
#include <string_view>

#include "lib/core.hpp"
#include "lib/dispatch.hpp"

namespace tarvio {

class CommandArgs;

struct Command {
    enum class Mode { Sync, Async };
    std::string_view name;
    Mode mode;
    std::string_view first_key;  // empty when the command takes no arguments
    Reply (*run)(const CommandArgs& args, Core& core);
};

// The row of that name (an exact match), or null.
const Command* find_command(std::string_view name);

}  // namespace tarvio

#pragma once
// Answer of a command whose feature has not been built into this version yet.
#include <string>

#include "support/result.hpp"

namespace tarvio {

inline std::unexpected<std::string> not_built(const std::string& command) {
    return fail("Command " + command + " is not available in this build yet");
}

}  // namespace tarvio

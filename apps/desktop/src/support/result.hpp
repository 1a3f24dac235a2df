#pragma once
// Errors travel as values: a command answers its result or one English message.
#include <expected>
#include <string>

namespace tarvio {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace tarvio

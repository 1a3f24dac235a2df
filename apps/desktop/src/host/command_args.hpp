#pragma once
// Reading a host command's arguments: a value of the wanted type under the key, or none.
#include <optional>
#include <string>

#include "support/json.hpp"

namespace tarvio::host {

inline std::optional<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<long long> integer_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

}  // namespace tarvio::host

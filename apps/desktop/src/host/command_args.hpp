#pragma once
// Reading a host command's arguments: a value of the wanted type under the key, or none. A host
// command answers one message of its own that names every argument it needs.
#include <optional>
#include <string>

#include "support/json.hpp"
#include "support/json_reader.hpp"

namespace tarvio::host {

inline std::optional<std::string> string_arg(const Json& args, const char* key) {
    return json_reader::value_if<std::string>(args, key);
}

inline std::optional<long long> integer_arg(const Json& args, const char* key) {
    return json_reader::value_if<long long>(args, key);
}

}  // namespace tarvio::host

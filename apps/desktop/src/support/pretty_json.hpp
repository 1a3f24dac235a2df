#pragma once
// JSON files are written pretty: two-space indent, fields in their order, no final newline.
#include <string>

#include "support/json.hpp"

namespace tarvio {

// Never throws: strings that are not valid UTF-8 get U+FFFD for the bad bytes.
std::string pretty_json(const Json& value);

// Compact form, as command answers travel; same UTF-8 handling.
std::string compact_json(const Json& value);

}  // namespace tarvio

#pragma once
// Everything we write keeps its field order, so one ordered JSON type is used throughout.
#include <nlohmann/json.hpp>

namespace tarvio {
using Json = nlohmann::ordered_json;
}

/*
 * Both forms share dump's settings: non-ASCII text stays unescaped, and indent -1 gives a single
 * line.
 */
#include "support/pretty_json.hpp"

namespace tarvio {

std::string pretty_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tarvio

#pragma once
// How each settings command normalises its argument before it is stored.
#include <optional>
#include <string>
#include <string_view>

namespace tarvio::game {

// "file" for "file" or "logfile", "websocket", else "auto" (after trimming and lower-casing).
std::string normalize_act_source(std::string_view source);
// Trimmed; none when nothing is left.
std::optional<std::string> normalize_trimmed_text(std::string_view text);
// Trimmed and lower-cased; none when empty or "auto".
std::optional<std::string> normalize_active_game(std::string_view game);

}  // namespace tarvio::game

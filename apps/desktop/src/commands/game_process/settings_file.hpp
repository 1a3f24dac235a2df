#pragma once
// The settings file "settings.json" in the application's configuration folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/game_process/settings.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::game {

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";

// The file's path; creates the configuration folder on the way.
Result<std::filesystem::path> settings_path();

// The written form: two-space indent, all five keys under their current names, no final newline.
std::string render_settings(const AppSettings& settings);
// The command answer: the same five keys, compact.
Json to_json(const AppSettings& settings);

// The read form: an object (older key names accepted, unknown keys skipped, a field given
// twice rejects the file) or an array of at most five strings or nulls.
Result<AppSettings> parse_settings(std::string_view text);

// Writes the file atomically. A present file that cannot be read back as settings is first
// moved aside to "settings.json.invalid" (or a numbered variant), so it is never lost.
Result<void> save_to_disk(const AppSettings& settings);

// The file's content, or all none when it is missing or unreadable; never writes.
AppSettings load_settings_file();

}  // namespace tarvio::game

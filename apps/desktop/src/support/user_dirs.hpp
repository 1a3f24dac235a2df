#pragma once
// The user's standard folders, looked up the XDG way.
#include <filesystem>
#include <optional>

namespace tarvio {

// $HOME when set and not empty, else the password database's entry for this user.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when absolute, else <home>/.config.
std::optional<std::filesystem::path> config_dir();
// $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::optional<std::filesystem::path> data_dir();
// XDG_VIDEOS_DIR of <config>/user-dirs.dirs; none when the file does not name one.
std::optional<std::filesystem::path> videos_dir();
// <config>/com.kovena.tarvio, where the application keeps its settings.
std::optional<std::filesystem::path> app_config_dir();

inline constexpr const char* APP_IDENTIFIER = "com.kovena.tarvio";

}  // namespace tarvio

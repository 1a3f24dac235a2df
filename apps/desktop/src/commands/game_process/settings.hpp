#pragma once
// The persisted game and combat-log settings behind one lock.
#include <mutex>
#include <optional>
#include <string>

namespace tarvio::game {

struct AppSettings {
    std::optional<std::string> game_process_path;  // older key "ffxiv_exe_path"
    std::optional<std::string> act_log_dir;
    std::optional<std::string> event_source;  // older key "act_source"
    std::optional<std::string> active_game;
    std::optional<std::string> act_ws_url;

    bool operator==(const AppSettings&) const = default;
};

struct SettingsState {
    std::mutex mutex;
    AppSettings settings;

    // A consistent copy; readers work on it without holding the lock.
    AppSettings snapshot() {
        std::lock_guard lock(mutex);
        return settings;
    }
};

}  // namespace tarvio::game

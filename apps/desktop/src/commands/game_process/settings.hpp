#pragma once
// The persisted game and combat-log settings behind one lock.
#include <mutex>
#include <optional>
#include <string>

namespace tarvio::game {

struct AppSettings {
    // Fields belong to the settings module.
};

struct SettingsState {
    std::mutex mutex;
    AppSettings settings;
};

}  // namespace tarvio::game

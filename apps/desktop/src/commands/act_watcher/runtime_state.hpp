#pragma once
// Live status of the combat-log integration: the game the ingestion supervisor follows and
// the kind of combat-log source that last started.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/act_watcher/file_tail_state.hpp"

namespace tarvio::game {

enum class ActSourceKind { None, File, Websocket };

// "none", "file" or "websocket".
std::string_view act_source_kind_text(ActSourceKind kind);

struct ActRuntime {
    std::optional<std::string> active_game;
    // Keys of several games found running at once, joined by ",".
    std::optional<std::string> pending_games;
    bool ws_connected = false;
    // Unset until a source starts after the game was last cleared.
    std::optional<ActSourceKind> active_source;
    // The combat-log file the tail follows now; none while the feed reads the log, or while
    // no file source runs for the followed game.
    std::optional<std::filesystem::path> log_file;
};

struct ActRuntimeState {
    std::mutex mutex;
    ActRuntime runtime;

    // Called by the combat-log sources when they start.
    void set(ActSourceKind source, bool connected);
    // Called by the supervisor at every resolution; no game also clears the source and the
    // followed file.
    void set_game(std::optional<std::string_view> game, std::optional<std::string> pending);
    // Called by the file tail after each tick, and with none when the tail stops following.
    void set_log_file(std::optional<std::filesystem::path> file);
    ActRuntime snapshot();

    // The combat-log file tail's position, used only by the file source; its own lock.
    std::mutex tail_mutex;
    FileTailState tail;
};

}  // namespace tarvio::game

/*
 * Keeps one status record behind one mutex: the setters change its fields under the lock and a
 * snapshot is a copy, so a reader works on it without holding the lock.
 */
#include "commands/act_watcher/runtime_state.hpp"

namespace tarvio::game {

std::string_view act_source_kind_text(ActSourceKind kind) {
    switch (kind) {
        case ActSourceKind::File: return "file";
        case ActSourceKind::Websocket: return "websocket";
        case ActSourceKind::None: break;
    }
    return "none";
}

void ActRuntimeState::set(ActSourceKind source, bool connected) {
    std::lock_guard lock(mutex);
    runtime.active_source = source;
    runtime.ws_connected = connected;
}

void ActRuntimeState::set_game(std::optional<std::string_view> game, std::optional<std::string> pending) {
    std::lock_guard lock(mutex);
    runtime.active_game = game ? std::optional<std::string>(std::string(*game)) : std::nullopt;
    runtime.pending_games = std::move(pending);
    // Without a game no source can count as running, so what the last one left is cleared in the
    // same locked step; a reader never sees it beside an empty game.
    if (!game) {
        runtime.ws_connected = false;
        runtime.active_source.reset();
        runtime.log_file.reset();
    }
}

void ActRuntimeState::set_log_file(std::optional<std::filesystem::path> file) {
    std::lock_guard lock(mutex);
    runtime.log_file = std::move(file);
}

ActRuntime ActRuntimeState::snapshot() {
    std::lock_guard lock(mutex);
    return runtime;
}

}  // namespace tarvio::game

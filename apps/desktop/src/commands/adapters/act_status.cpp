/*
 * Builds the status record that the interface reads, as JSON, from two sources: the user's
 * settings and the live runtime state. The runtime state is copied once, so the fields taken from
 * it belong to the same moment. From it and a check of the log folder the code decides whether the
 * source is live and whether a followed file may be shown. An exception on the way gives a default
 * record instead of an error.
 */
#include "commands/adapters/act_status.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "commands/act_watcher/file_tail.hpp"
#include "commands/act_ws/ws_feed.hpp"
#include "commands/game_process/commands.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

struct ActStatus {
    bool active = false;
    bool using_default = false;
    std::optional<std::string> dir;
    std::string source_pref;
    std::string active_source;
    std::string ws_url;
    bool ws_connected = false;
    std::string game_pref;
    std::optional<std::string> active_game;
    std::optional<std::string> pending_games;
    std::optional<std::string> log_file;
};

Json to_json(const ActStatus& status) {
    // A missing value is written as null, so the record has the same keys in every state.
    auto or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    return Json{{"active", status.active},
                {"using_default", status.using_default},
                {"dir", or_null(status.dir)},
                {"source_pref", status.source_pref},
                {"active_source", status.active_source},
                {"ws_url", status.ws_url},
                {"ws_connected", status.ws_connected},
                {"game_pref", status.game_pref},
                {"active_game", or_null(status.active_game)},
                {"pending_games", or_null(status.pending_games)},
                {"log_file", or_null(status.log_file)}};
}

bool is_blank(const std::optional<std::string>& text) { return !text || trim_unicode(*text).empty(); }

// Two spellings mean the file source; an unset or unknown value counts as "auto".
std::string source_preference(const std::optional<std::string>& event_source) {
    if (event_source == "file" || event_source == "logfile") return "file";
    if (event_source == "websocket") return "websocket";
    return "auto";
}

// Without a followed game nothing is live. After that the source started last decides: a feed
// needs its connection, a file tail only needs its folder to exist.
bool is_live(const ActRuntime& runtime, bool folder_present) {
    if (!runtime.active_game) return false;
    switch (runtime.active_source.value_or(ActSourceKind::None)) {
        case ActSourceKind::Websocket: return runtime.ws_connected;
        case ActSourceKind::File: return folder_present;
        case ActSourceKind::None: break;
    }
    // No source has started yet, so either sign is enough.
    return runtime.ws_connected || folder_present;
}

ActStatus act_status(SettingsState& settings, ActRuntimeState& act) {
    const bool no_override = is_blank(settings.snapshot().act_log_dir);
    const std::optional<std::filesystem::path> folder = effective_act_log_dir(settings);
    std::error_code ignored;
    // The error code overload does not throw; a folder that cannot be examined counts as missing.
    const bool folder_present = folder && std::filesystem::is_directory(*folder, ignored);
    const ActRuntime runtime = act.snapshot();

    ActStatus status;
    status.active = is_live(runtime, folder_present);
    status.active_source = std::string(act_source_kind_text(runtime.active_source.value_or(ActSourceKind::None)));
    if (folder) status.dir = path_text(*folder);
    status.source_pref = source_preference(settings.snapshot().event_source);
    status.ws_url = effective_ws_url(settings);
    status.ws_connected = runtime.ws_connected;
    std::optional<std::string> game = settings.snapshot().active_game;
    status.game_pref = is_blank(game) ? "auto" : *game;
    status.active_game = runtime.active_game;
    status.pending_games = runtime.pending_games;
    // Blank settings alone are not enough: when no folder was found either, there is no default in
    // use.
    status.using_default = no_override && folder.has_value();
    // Only the file the tail follows for the followed game; never while the feed reads the log.
    if (runtime.active_game && !runtime.ws_connected && runtime.log_file)
        status.log_file = path_text(*runtime.log_file);
    return status;
}

}  // namespace

Json get_act_status(SettingsState& settings, ActRuntimeState& act) {
    try {
        return to_json(act_status(settings, act));
    } catch (...) {
        // Never fails: an unexpected error reads as the initial record.
        ActStatus fallback;
        // The fields not set here keep their initial values, so flags read false and optional
        // texts read null.
        fallback.source_pref = "auto";
        fallback.active_source = "none";
        fallback.ws_url = std::string(DEFAULT_WS_URL);
        fallback.game_pref = "auto";
        return to_json(fallback);
    }
}

}  // namespace tarvio::game

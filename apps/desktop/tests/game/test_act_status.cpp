/*
 * Checks the JSON status that get_act_status builds from two inputs, the saved settings and the
 * runtime state of the game integration. The tests change those two objects directly, ask for the
 * status again and compare its keys, so no watcher or network connection is started. The folder
 * search runs on the real file system but is pointed at a temporary home. The table tests reuse
 * one pair of objects for all their cases, so the liveness and log file loops put them back to a
 * known start before each case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "commands/adapters/act_status.hpp"
#include "commands/act_watcher/file_tail.hpp"
#include "commands/game_process/commands.hpp"
#include "game/fixtures/test_dirs.hpp"

namespace tarvio::game {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class ActStatusTest : public ::testing::Test {
protected:
    // The search reads these variables, so they must be set before the first status() call.
    // Otherwise a log folder belonging to whoever runs the tests could appear in the results.
    ActStatusTest() {
        env_.set("HOME", home_.path().string());
        env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
        env_.set("WINEPREFIX", std::nullopt);
    }

    // A combat-log folder where the search looks first.
    fs::path make_found_folder() {
        fs::path folder = act_logs(home_.path() / "data");
        write_file(folder / "Network_1.log", "");
        return folder;
    }

    Json status() { return get_act_status(settings_, act_); }

    ScopedEnv env_;
    TempDir home_;
    SettingsState settings_;
    ActRuntimeState act_;
};

// Comparing the dumped text, not single keys, also fixes the key order and shows that unset values
// appear as null instead of being left out. No folder exists in the temporary home here, hence the
// null dir.
TEST_F(ActStatusTest, RightAfterStartEveryKeyInOrder) {
    EXPECT_EQ(status().dump(),
              R"({"active":false,"using_default":false,"dir":null,"source_pref":"auto","active_source":"none",)"
              R"("ws_url":"ws://127.0.0.1:10501/ws","ws_connected":false,"game_pref":"auto","active_game":null,)"
              R"("pending_games":null,"log_file":null})");
}

// Source names match by exact case: "logfile" and "file" both show as "file", while "File" and
// "gsi" fall back to "auto". A game that is empty or only white space shows as "auto", and other
// values are shown unchanged, so " cs2" keeps its space.
TEST_F(ActStatusTest, PreferencesAsShown) {
    struct Case {
        std::optional<std::string> event_source;
        std::optional<std::string> active_game;
        const char* source_pref;
        const char* game_pref;
    } cases[] = {
        {"logfile", std::nullopt, "file", "auto"}, {"file", " \t", "file", "auto"},
        {"websocket", "cs2", "websocket", "cs2"},  {"gsi", "CS2", "auto", "CS2"},
        {"File", " cs2", "auto", " cs2"},          {std::nullopt, "", "auto", "auto"},
    };
    for (const Case& c : cases) {
        settings_.settings.event_source = c.event_source;
        settings_.settings.active_game = c.active_game;
        Json shown = status();
        EXPECT_EQ(shown["source_pref"], c.source_pref) << c.event_source.value_or("none");
        EXPECT_EQ(shown["game_pref"], c.game_pref) << c.active_game.value_or("none");
    }
    settings_.settings.act_ws_url = "ws://192.0.2.1:1/feed";
    EXPECT_EQ(status()["ws_url"], "ws://192.0.2.1:1/feed");
}

// The found folder exists throughout, so each result depends on the game and source alone. Without
// a single followed game the status is inactive. With one, a websocket source is active only when
// connected, and a file source only when its folder exists.
TEST_F(ActStatusTest, LivenessFollowsTheSourceInUse) {
    const fs::path found = make_found_folder();
    struct Case {
        const char* name;
        std::function<void(SettingsState&, ActRuntimeState&)> arrange;
        bool active;
        const char* active_source;
        bool using_default;
        std::optional<std::string> dir;
    } cases[] = {
        {"no game: never active", [](auto&, auto&) {}, false, "none", true, found.string()},
        {"game, no source yet, folder found", [](auto&, auto& act) { act.set_game("cs2", std::nullopt); }, true, "none",
         true, found.string()},
        {"websocket connected",
         [](auto&, auto& act) {
             act.set_game("ffxiv", std::nullopt);
             act.set(ActSourceKind::Websocket, true);
         },
         true, "websocket", true, found.string()},
        {"websocket not connected, although a folder exists",
         [](auto&, auto& act) {
             act.set_game("ffxiv", std::nullopt);
             act.set(ActSourceKind::Websocket, false);
         },
         false, "websocket", true, found.string()},
        {"file source with a configured folder that does not exist",
         [&](auto& settings, auto& act) {
             // A configured folder is reported even though it is missing, and the search result
             // does not replace it: using_default is false and the source is inactive.
             settings.settings.act_log_dir = (home_.path() / "missing").string();
             act.set_game("ffxiv", std::nullopt);
             act.set(ActSourceKind::File, false);
         },
         false, "file", false, (home_.path() / "missing").string()},
        {"file source with the found folder",
         [](auto&, auto& act) {
             act.set_game("ffxiv", std::nullopt);
             // The flag is false here and the status is still active, because for the file source
             // the folder decides and not the connection flag.
             act.set(ActSourceKind::File, false);
         },
         true, "file", true, found.string()},
        {"several games", [](auto&, auto& act) { act.set_game(std::nullopt, "ffxiv,cs2"); }, false, "none", true,
         found.string()},
    };
    for (const Case& c : cases) {
        // Clears the configured folder a former case may have left, which would otherwise hide the
        // found one.
        settings_.settings = {};
        act_.set_game(std::nullopt, std::nullopt);
        c.arrange(settings_, act_);
        Json shown = status();
        EXPECT_EQ(shown["active"], c.active) << c.name;
        EXPECT_EQ(shown["active_source"], c.active_source) << c.name;
        EXPECT_EQ(shown["using_default"], c.using_default) << c.name;
        EXPECT_EQ(shown["dir"], c.dir ? Json(*c.dir) : Json(nullptr)) << c.name;
    }
    // Several candidate games are kept as one comma-separated string, and active_game stays null
    // until one is chosen.
    act_.set_game(std::nullopt, "ffxiv,cs2");
    EXPECT_EQ(status()["pending_games"], "ffxiv,cs2");
    EXPECT_EQ(status()["active_game"], nullptr);
}

// The file the tail follows, for the followed game only, and never while the feed reads the log.
TEST_F(ActStatusTest, LogFileIsTheFileTheTailFollows) {
    // The byte 0xff is not valid UTF-8 and JSON text must be, so the status shows the replacement
    // character U+FFFD in its place. The test never creates this file: the path comes from the
    // runtime state.
    const fs::path log = "/prefix/FFXIVLogs/Network_\xff.log";
    const Json shown_path = "/prefix/FFXIVLogs/Network_\uFFFD.log";
    struct Case {
        const char* name;
        std::function<void(ActRuntimeState&)> arrange;
        Json log_file;
    } cases[] = {
        {"the tail follows a file", [&](auto& act) { act.set_log_file(log); }, shown_path},
        {"the feed reads the log",
         [&](auto& act) {
             act.set_log_file(log);
             // Only a connected websocket hides the file. The case below with false keeps the
             // path, so a connection attempt does not make it vanish from the status.
             act.set(ActSourceKind::Websocket, true);
         },
         nullptr},
        {"the feed is being tried between the tail's windows",
         [&](auto& act) {
             act.set_log_file(log);
             act.set(ActSourceKind::Websocket, false);
         },
         shown_path},
        {"the tail stopped following", [&](auto& act) { act.set_log_file(std::nullopt); }, nullptr},
        {"the game is no longer followed",
         [&](auto& act) {
             act.set_log_file(log);
             act.set_game(std::nullopt, std::nullopt);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        // Dropping the game first makes the next line a real change of game, so every case starts
        // from ffxiv newly followed with the file source.
        act_.set_game(std::nullopt, std::nullopt);
        act_.set_game("ffxiv", std::nullopt);
        act_.set(ActSourceKind::File, false);
        c.arrange(act_);
        EXPECT_EQ(status()["log_file"], c.log_file) << c.name;
    }
}

}  // namespace
}  // namespace tarvio::game

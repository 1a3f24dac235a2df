// The game events end to end: the real executable under Xvfb, a page listener in its window,
// the configured game process started and killed, and a fight written to a combat log in a
// fake Wine prefix. Skipped when the executable has not been built.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "common/desktop.hpp"
#include "common/eventually.hpp"
#include "common/page_script.hpp"
#include "game/fixtures/test_dirs.hpp"
#include "support/json.hpp"

namespace tarvio::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page listens for the game events and says how far it is (see the test).
const std::string PAGE_SCRIPT = tarvio::test::page_script("game/page_scripts/game_events_listener.js");

// Runs a program in a process group of its own with the given environment, its standard
// output into a file.
pid_t spawn_with_output(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args_copy = argv, env_copy = env;
    std::vector<char*> args, envp;
    for (std::string& a : args_copy) args.push_back(a.data());
    for (std::string& e : env_copy) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

using tarvio::test::eventually;

TEST(GameEventsInWindow, ReachAPageListenerInOrder) {
    const fs::path app = fs::path(TARVIO_BINARY_DIR) / "tarvio";
    if (!fs::exists(app)) GTEST_SKIP() << "the executable is not built: " << app;
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/dbus-run-session")) {
        GTEST_SKIP() << "Xvfb or dbus-run-session is not installed";
    }

    testing::TempDir temp;
    const fs::path home = temp.path() / "home";
    const fs::path config = home / "config";
    const fs::path prefix = home / "prefix";
    const fs::path logs = prefix / "drive_c/users/steamuser/AppData/Roaming/Advanced Combat Tracker/FFXIVLogs";
    const fs::path log = logs / "Network_1.log";
    const fs::path game = home / "Game Folder" / "ffxiv_dx11.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file("/bin/sleep", game);
    testing::write_file(log, "01|t|4F3|Old Raid|x\n21|t|a fight from before the start\n");
    Json settings = {{"game_process_path", game.string()}, {"event_source", "file"}, {"active_game", "ffxiv"}};
    testing::write_file(config / "com.kovena.tarvio" / "settings.json", settings.dump());
    testing::write_file(home / "page.js", PAGE_SCRIPT);
    fs::permissions(home, fs::perms::owner_all);

    tarvio::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";

    testing::Child running_game(testing::Child::Program{game.string()}, {"ffxiv_dx11.exe", "120"});
    const std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + config.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_RUNTIME_DIR=" + home.string(),
        "WINEPREFIX=" + prefix.string(),
        "DISPLAY=" + xvfb.display(),
        "TARVIO_TOKEN_BACKEND=file",
        "TARVIO_TEST_SCRIPT_FILE=" + (home / "page.js").string(),
        "TARVIO_TEST_QUIT_AFTER_SCRIPT=1",
    };
    const fs::path output = home / "stdout.txt";
    // A session bus of its own that ends with the application.
    pid_t pid = spawn_with_output({"/usr/bin/dbus-run-session", "--", app.string()}, env, output);
    ASSERT_GT(pid, 0);

    // The page says how far it is by changing a setting: listening once the combat log is
    // followed, then after each end of the fight that the test writes.
    const fs::path settings_file = config / "com.kovena.tarvio" / "settings.json";
    auto page_says = [&](const std::string& word, std::chrono::milliseconds limit) {
        return eventually([&] { return testing::read_file(settings_file).find(word) != std::string::npos; }, limit);
    };
    bool listening = page_says("/listening", 60s);
    if (listening) {
        std::ofstream(log, std::ios::app) << "21|t|the first hit\n" << std::flush;
        if (page_says("/fight-started", 30s)) {
            std::ofstream(log, std::ios::app) << "01|t|3C2|Some Town|x\n" << std::flush;
            page_says("/fight-ended", 30s);
        }
    }
    const pid_t game_pid = running_game.pid();
    running_game.kill_and_wait();

    int status = 0;
    bool exited = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!exited) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(listening) << testing::read_file(output);
    std::string out = testing::read_file(output);
    std::size_t at = out.find("TEST-RESULT ");
    ASSERT_NE(at, std::string::npos);
    Json seen = Json::parse(Json::parse(out.substr(at + 12, out.find('\n', at) - at - 12)).get<std::string>());

    std::vector<std::string> order;
    for (const Json& e : seen) order.push_back(e["event"].get<std::string>());
    ASSERT_EQ(order, (std::vector<std::string>{"game-process-changed", "session-segment-started",
                                               "session-segment-ended", "game-process-changed"}))
        << seen.dump();
    EXPECT_EQ(seen[0]["payload"].dump(), R"({"running":true,"pid":)" + std::to_string(game_pid) +
                                             R"(,"configured":true,"process_path":)" + Json(game.string()).dump() +
                                             "}");
    const Json& started = seen[1]["payload"];
    EXPECT_EQ(started["zone_id"], "4F3");
    EXPECT_EQ(started["zone_name"], "Old Raid");
    std::vector<std::string> keys;
    for (const auto& item : started.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"zone_id", "zone_name", "at_epoch"}));
    const Json& ended = seen[2]["payload"];
    keys.clear();
    for (const auto& item : ended.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"zone_id", "zone_name", "at_epoch", "outcome", "index"}));
    EXPECT_EQ(ended["zone_name"], "Some Town");
    EXPECT_EQ(ended["outcome"], nullptr);
    EXPECT_EQ(seen[3]["payload"]["running"], false);
}

}  // namespace
}  // namespace tarvio::game

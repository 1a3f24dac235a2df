/*
 * Checks how a running game is found among the processes of the system and how its state is
 * reported, mostly with real children that run copies of /bin/sleep under the game's file name.
 * Status queries take the configured path from a SettingsState and look for a process with that
 * executable, while name searches go by the file name alone. Two tests pass hand-made process or
 * argument lists instead, so they need no child. The last test runs the periodic watcher and
 * counts the events it sends through an EventHub.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commands/game_process/commands.hpp"
#include "commands/game_process/process_list.hpp"
#include "commands/game_process/process_status.hpp"
#include "common/eventually.hpp"
#include "game/fixtures/test_dirs.hpp"

namespace tarvio::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tarvio::test::eventually;
using tarvio::test::let_time_pass;

// The binary is copied, not linked: the system reports a process under its resolved executable,
// and a symlink would lead back to /bin/sleep.
fs::path copy_of_sleep(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

class ProcessTest : public ::testing::Test {
protected:
    // Sets the field directly under the state's mutex. Unlike the setter this neither trims the
    // path nor writes a settings file.
    void configure(const std::string& path) {
        std::lock_guard lock(state.mutex);
        state.settings.game_process_path = path;
    }
    testing::TempDir temp;
    SettingsState state;
};

TEST_F(ProcessTest, StatusFollowsTheConfiguredExecutable) {
    // Comparing the dumped text also pins the order of the keys and the explicit nulls.
    EXPECT_EQ(get_game_process_status(state).dump(),
              R"({"running":false,"pid":null,"configured":false,"process_path":null})");

    fs::path game = copy_of_sleep(temp.path() / "My Games" / "ffxiv_dx11.exe");
    // The configured path leads through this link while the child is started by its direct path,
    // so the two match only once the link is resolved.
    fs::create_directory_symlink(temp.path() / "My Games", temp.path() / "link");
    const std::string through_link = (temp.path() / "link" / "ffxiv_dx11.exe").string();
    configure(through_link);
    EXPECT_EQ(get_game_process_status(state)["running"], false);

    testing::Child child(testing::Child::Program{game.string()}, {"ffxiv_dx11.exe", "60"});
    ASSERT_GT(child.pid(), 0);
    // A new child may not yet show its own executable, so the first query is repeated until it
    // does.
    ASSERT_TRUE(eventually([&] { return get_game_process_status(state)["running"] == true; }));
    Json status = get_game_process_status(state);
    EXPECT_EQ(status["pid"], child.pid());
    EXPECT_EQ(status["configured"], true);
    // The status gives back the path as configured, not the resolved one.
    EXPECT_EQ(status["process_path"], through_link);

    // A path that differs only in letter case cannot be resolved, and is compared as typed.
    std::string shouted = game.string();
    // The folders are upper-cased too. The process is still found because the fallback comparison
    // ignores letter case.
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    configure(shouted);
    EXPECT_EQ(get_game_process_status(state)["pid"], child.pid());
    configure(through_link);

    // The text is trimmed, then looked for anywhere in the file name without regard to case: "
    // FFXIV " is found in ffxiv_dx11.exe. Blank text matches nothing, although an empty string is
    // part of every name.
    EXPECT_EQ(is_game_process_running("  FFXIV "), true);
    EXPECT_EQ(is_game_process_running("My Games"), false);  // folders are not searched
    EXPECT_EQ(is_game_process_running("   "), false);

    // The child is reaped as well as killed, so it has left the process table and a single query
    // is enough.
    child.kill_and_wait();
    EXPECT_EQ(get_game_process_status(state).dump(),
              R"({"running":false,"pid":null,"configured":true,"process_path":")" + through_link + "\"}");
}

TEST(ProcessCompare, MissingConfiguredFileIsComparedAsTyped) {
    // Process 10 has no known path and must be passed over. Both 11 and 12 match when case is
    // ignored, and the first in the list wins.
    std::vector<ProcessInfo> processes = {
        {10, std::nullopt}, {11, fs::path("/no/such/Dir/Game.exe")}, {12, fs::path("/no/such/dir/game.exe")}};
    GameProcessStatus status = game_process_status_in("/NO/such/dir/GAME.exe", processes);
    EXPECT_EQ(status, (GameProcessStatus{true, 11, true, "/NO/such/dir/GAME.exe"}));
    // The same file name in another folder is not a match, since the whole path counts.
    EXPECT_FALSE(game_process_status_in("/no/such/game.exe", processes).running);
    EXPECT_TRUE(any_process_named_like("GAME", processes));
    EXPECT_FALSE(any_process_named_like("such", processes));
    // Case is ignored beyond ASCII: Ä and ä differ in their UTF-8 bytes, so lowering single bytes
    // would not match them.
    EXPECT_TRUE(game_process_status_in("/Spiele/ÄRGER.exe", {{5, fs::path("/spiele/ärger.exe")}}).running);
    EXPECT_TRUE(any_process_named_like(" ÄRG ", {{5, fs::path("/spiele/ärger.exe")}}));
}

TEST(WineProgram, PathsResolveThroughThePrefix) {
    testing::TempDir temp;
    fs::path prefix = temp.path() / "pfx";
    fs::create_directories(prefix / "dosdevices");
    // The target is relative to dosdevices, so c: means drive_c in the prefix. Neither target is
    // created here; the mapping must not depend on that.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_directory_symlink("/srv/games", prefix / "dosdevices" / "d:");
    struct Case {
        std::vector<std::string> args;
        std::optional<fs::path> expected;
    };
    // Drive letters match in either case, and the program need not come first: for "wine64",
    // "d:/x/../cs2.EXE" the drive gives /srv/games, x/.. cancels out and cs2.EXE remains. Z: has
    // no link here and still means the root. An unknown drive keeps its letter and only has its
    // slashes turned.
    for (const Case& c : std::initializer_list<Case>{
             {{"Z:\\home\\me\\Game Dir\\ffxiv_dx11.exe", "-arg"}, fs::path("/home/me/Game Dir/ffxiv_dx11.exe")},
             {{"C:\\Program Files\\SE\\game\\ffxiv_dx11.exe"}, prefix / "drive_c/Program Files/SE/game/ffxiv_dx11.exe"},
             {{"wine64", "d:/x/../cs2.EXE"}, fs::path("/srv/games/cs2.EXE")},
             {{"/opt/game/native.exe"}, fs::path("/opt/game/native.exe")},
             {{"Q:\\unknown\\drive.exe"}, fs::path("Q:/unknown/drive.exe")},
             {{"wineboot", "--init"}, std::nullopt},
             {{}, std::nullopt}}) {
        // The check for empty arguments is needed because back() on an empty vector is undefined.
        EXPECT_EQ(wine_program_path(c.args, prefix), c.expected) << (c.args.empty() ? "" : c.args.back());
    }
    // Without dosdevices, C: is the prefix's drive_c and Z: the root.
    EXPECT_EQ(wine_program_path({"c:\\a.exe"}, temp.path() / "bare"), temp.path() / "bare/drive_c/a.exe");
    EXPECT_EQ(wine_program_path({"z:\\b\\a.exe"}, temp.path() / "bare"), fs::path("/b/a.exe"));
}

// A Windows game under a (fake) Wine loader is found by the Linux path of its program.
TEST_F(ProcessTest, WineGameIsFoundByItsWindowsProgram) {
    fs::path game = temp.path() / "Game Dir" / "ffxiv_dx11.exe";
    testing::write_file(game, "not run; only named");
    fs::path loader = copy_of_sleep(temp.path() / "wine" / "wine64-preloader");
    fs::path prefix = temp.path() / "prefix";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("/", prefix / "dosdevices" / "z:");
    // A path such as /tmp/a becomes Z:\tmp\a, which the z: link leads back to the configured file.
    std::string windows_path = "Z:" + game.string();
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');

    configure(game.string());
    // The Windows path takes the place of argv[0], which sleep does not read as a duration; 60 is
    // its running time.
    testing::Child child(testing::Child::Program{loader.string()}, {windows_path, "60"},
                         {"WINEPREFIX=" + prefix.string(), "HOME=/root"});
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(eventually([&] { return get_game_process_status(state)["running"] == true; }));
    EXPECT_EQ(get_game_process_status(state)["pid"], child.pid());
    EXPECT_EQ(is_game_process_running("ffxiv_dx11"), true);
    // The loader's own file name is not searchable, because the Windows program stands in for it.
    EXPECT_EQ(is_game_process_running("preloader"), false);

    auto processes = list_processes();
    auto self = std::find_if(processes.begin(), processes.end(),
                             [](const ProcessInfo& p) { return p.pid == std::uint32_t(getpid()); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe"));  // native programs keep their own path
}

TEST_F(ProcessTest, WatcherSendsOnceAtStartAndOncePerFlip) {
    fs::path game = copy_of_sleep(temp.path() / "with space" / "ffxiv_dx11.exe");
    configure(game.string());

    // The sink may be called from the runtime's thread while the test reads, so both sides take
    // this lock.
    std::mutex seen_mutex;
    std::vector<Json> seen;
    // These are declared outside the inner block because the watcher uses them until the runtime
    // has shut down.
    AdmittedFiles admitted;
    EventHub events;
    events.set_sink([&](const std::string& name, const Json& payload) {
        std::lock_guard lock(seen_mutex);
        if (name == GAME_PROCESS_CHANGED_EVENT) seen.push_back(payload);
    });
    auto count = [&] {
        std::lock_guard lock(seen_mutex);
        return seen.size();
    };
    {
        Runtime runtime(1);
        CoreServices services{runtime, events, admitted};
        // With a check every 20 ms, each pause of 100 ms below leaves time for several checks.
        start_process_watcher(state, services, 20ms);
        ASSERT_TRUE(eventually([&] { return count() == 1; }));
        let_time_pass(100ms);  // several more checks, no change
        EXPECT_EQ(count(), 1u);

        testing::Child child(testing::Child::Program{game.string()}, {"ffxiv_dx11.exe", "60"});
        // Noted while the child runs, for the payload check after it has been reaped.
        const pid_t pid = child.pid();
        ASSERT_TRUE(eventually([&] { return count() == 2; }));
        let_time_pass(100ms);  // several checks while it runs, each with no news
        child.kill_and_wait();
        ASSERT_TRUE(eventually([&] { return count() == 3; }));
        let_time_pass(100ms);  // and none after it ended
        EXPECT_EQ(count(), 3u);

        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(seen[0]["running"], false);
        EXPECT_EQ(seen[0]["configured"], true);
        EXPECT_EQ(seen[1].dump(), R"({"running":true,"pid":)" + std::to_string(pid) +
                                      R"(,"configured":true,"process_path":")" + game.string() + "\"}");
        EXPECT_EQ(seen[2]["running"], false);
        EXPECT_EQ(seen[2]["pid"], nullptr);
        runtime.shutdown();
    }
    // The hub keeps the last one for a page that listens late.
    EXPECT_EQ(events.last_payload(GAME_PROCESS_CHANGED_EVENT)->at("running"), false);
}

}  // namespace
}  // namespace tarvio::game

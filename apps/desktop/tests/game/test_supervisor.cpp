#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "commands/adapters/act_status.hpp"
#include "commands/adapters/supervisor.hpp"
#include "commands/game_process/commands.hpp"
#include "game/fixtures/test_dirs.hpp"
#include "game/fixtures/fake_games.hpp"
#include "game/fixtures/source_harness.hpp"
#include "game/fixtures/ws_server.hpp"
#include "support/program_path.hpp"
#include "support/run_captured.hpp"

namespace tarvio::game {
namespace {

using namespace testing;
namespace fs = std::filesystem;
namespace asio = boost::asio;

std::vector<ProcessInfo> processes(std::initializer_list<const char*> exes) {
    std::vector<ProcessInfo> list;
    std::uint32_t pid = 100;
    for (const char* exe : exes) {
        list.push_back({pid++, exe ? std::optional<fs::path>(exe) : std::nullopt});
    }
    return list;
}

TEST(Supervisor, ResolvesTheGame) {
    Cs2RoundTracker rounds;
    AdapterTable table(rounds);
    using Kind = GameResolution::Kind;
    struct Case {
        const char* preference;
        std::vector<ProcessInfo> running;
        Kind kind;
        std::vector<std::string> keys;  // the single adapter's key, or the ambiguous keys
    } cases[] = {
        {"cs2", {}, Kind::Single, {"cs2"}},
        {"ffxiv", processes({"/games/cs2.exe"}), Kind::Single, {"ffxiv"}},
        {"auto", {}, Kind::NoGame, {}},
        {"auto", processes({"/g/FFXIV_DX11.EXE"}), Kind::Single, {"ffxiv"}},
        {"", processes({"/g/ffxiv_dx11.exe"}), Kind::Single, {"ffxiv"}},
        {"auto", processes({"/g/mycs2.exe"}), Kind::Single, {"cs2"}},
        {"auto", processes({"/home/u/.steam/cs2/game/bin/linuxsteamrt64/cs2"}), Kind::Single, {"cs2"}},
        {"auto", processes({"/usr/bin/cs2-helper", "/usr/bin/xcs2"}), Kind::NoGame, {}},
        {"auto", processes({"/g/cs2.exe", nullptr, "/", "/g/ffxiv_dx11.exe"}), Kind::Ambiguous, {"ffxiv", "cs2"}},
        {"CS2", processes({"/g/cs2.exe"}), Kind::NoGame, {}},
        {"   ", processes({"/g/cs2.exe"}), Kind::NoGame, {}},
        {"wow", processes({"/g/cs2.exe"}), Kind::NoGame, {}},
    };
    for (const Case& c : cases) {
        GameResolution resolution = resolve_active_game(c.preference, table, [&] { return c.running; });
        EXPECT_EQ(resolution.kind, c.kind) << "'" << c.preference << "'";
        if (c.kind == Kind::Single) {
            ASSERT_NE(resolution.adapter, nullptr);
            EXPECT_EQ(resolution.adapter->key(), c.keys.front()) << c.preference;
        }
        if (c.kind == Kind::Ambiguous) {
            EXPECT_EQ(resolution.keys, c.keys);
        }
    }
}

TEST(Supervisor, SourceListFromThePreference) {
    Cs2RoundTracker rounds;
    AdapterTable table(rounds);
    using S = EventSource;
    struct Case {
        const char* preference;
        const GameAdapter& adapter;
        std::vector<EventSource> sources;
    } cases[] = {
        {"auto", table.ffxiv(), {S::Websocket, S::File}},
        {"File", table.ffxiv(), {S::Websocket, S::File}},
        {"logfile", table.ffxiv(), {S::File}},
        {"file", table.cs2(), {S::File}},
        {"websocket", table.cs2(), {S::Websocket}},
        {"gsi", table.ffxiv(), {S::Gsi}},
        {"", table.cs2(), {S::Gsi}},
    };
    for (const Case& c : cases) EXPECT_EQ(sources_to_try(c.preference, c.adapter), c.sources) << c.preference;
}

// No combat-log folder can be found, so the file source is unavailable at once.
void hide_combat_logs(ScopedEnv& env, const TempDir& home) {
    env.set("HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("WINEPREFIX", std::nullopt);
}

SupervisorOptions quick_options(ProcessLister lister) {
    SupervisorOptions options;
    options.list = std::move(lister);
    options.gsi.port = free_port();
    options.retry_wait = 200ms;
    options.websocket.wait_after_session = 200ms;
    return options;
}

std::string post_until_answered(std::uint16_t port, const std::string& json) {
    std::optional<fs::path> curl = find_program("curl");
    if (!curl) return "no curl";
    std::string last;
    // The listener binds once the supervisor has resolved the game; try again until then.
    eventually(
        [&] {
            Result<CapturedRun> run = run_captured(
                *curl,
                {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "3", "--data-binary", json,
                 "http://127.0.0.1:" + std::to_string(port) + "/"},
                5s);
            last = run ? run->stdout_text : run.error();
            return last == "200";
        },
        20s);
    return last;
}

Json status_of(Harness& harness) { return get_act_status(harness.settings, harness.act); }

TEST(Supervisor, FollowsTheRunningGames) {
    ScopedEnv env;
    TempDir home;
    hide_combat_logs(env, home);
    FakeGames games;
    Harness harness;
    harness.settings.settings.act_ws_url = "ws://127.0.0.1:" + std::to_string(free_port()) + "/ws";
    SupervisorOptions options = quick_options(games.lister());
    const std::uint16_t cs2_port = options.gsi.port;
    CapturedStderr captured;  // the refused feed's diagnostics
    spawn_ingestion_supervisor(harness.context, options);

    games.start("ffxiv_dx11.exe");
    EXPECT_TRUE(eventually([&] {
        Json status = status_of(harness);
        return status["active_game"] == "ffxiv" && status["active_source"] == "websocket";
    })) << status_of(harness);

    games.start("cs2");
    EXPECT_TRUE(eventually([&] {
        Json status = status_of(harness);
        return status["active_game"] == nullptr && status["pending_games"] == "ffxiv,cs2" &&
               status["active_source"] == "none" && status["active"] == false;
    })) << status_of(harness);

    games.stop("ffxiv_dx11.exe");
    EXPECT_TRUE(eventually([&] { return status_of(harness)["active_game"] == "cs2"; })) << status_of(harness);
    EXPECT_EQ(status_of(harness)["pending_games"], nullptr);
    EXPECT_EQ(post_until_answered(cs2_port, R"({"map":{"name":"de_ancient","round":11},"player":{"team":"CT"},
                                                "round":{"phase":"live"}})"),
              "200");
    EXPECT_EQ(post_until_answered(cs2_port, R"({"round":{"phase":"over","win_team":"T"}})"), "200");
    std::vector<Event> events = harness.log.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "session-segment-started");
    EXPECT_EQ(events[1].name, "session-segment-ended");
    EXPECT_EQ(events[1].payload["zone_name"], "de_ancient");
    EXPECT_EQ(events[1].payload["outcome"], "loss");
    EXPECT_EQ(events[1].payload["index"], 12);

    games.stop("cs2");
    EXPECT_TRUE(eventually([&] { return status_of(harness)["active_game"] == nullptr; })) << status_of(harness);
    harness.runtime.shutdown();
}

// The game posts on a new connection each time. Eight such clients posting for six seconds,
// across some twenty windows of the listener, are all answered: its socket stays open from one
// window to the next, and closes once the game is no longer followed.
TEST(Supervisor, GameStateListenerStaysOpenAcrossWindows) {
    std::atomic<int> binds = 0;
    Harness harness;
    harness.settings.settings.active_game = "cs2";
    SupervisorOptions options = quick_options([] { return std::vector<ProcessInfo>{}; });
    options.gsi.window = 250ms;
    options.gsi.linger = 300ms;
    options.gsi.on_bound = [&binds](std::uint16_t) { ++binds; };
    const std::uint16_t port = options.gsi.port;
    spawn_ingestion_supervisor(harness.context, options);
    ASSERT_TRUE(eventually([&] { return binds.load() == 1; }));

    const std::string post = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    const auto until = std::chrono::steady_clock::now() + 6s;
    std::atomic<int> accepted = 0;
    std::mutex mutex;
    std::vector<std::string> refused;
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            while (std::chrono::steady_clock::now() < until) {
                RawClient client(port);
                client.send(post);
                std::string answer = client.receive_all();
                if (answer == GSI_ACCEPTANCE) {
                    ++accepted;
                    continue;
                }
                std::lock_guard lock(mutex);
                refused.push_back(client.connected() ? answer : "not connected");
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_TRUE(refused.empty()) << refused.size() << " refused, first: " << refused.front();
    EXPECT_GT(accepted.load(), 100);
    EXPECT_EQ(binds.load(), 1);

    // Still the same socket, and a round is still applied.
    EXPECT_EQ(post_until_answered(port, R"({"map":{"name":"de_vertigo","round":0},"round":{"phase":"live"}})"), "200");
    std::vector<Event> events = harness.log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["zone_name"], "de_vertigo");
    EXPECT_EQ(binds.load(), 1);

    {
        std::lock_guard lock(harness.settings.mutex);
        harness.settings.settings.active_game = "none";
    }
    EXPECT_TRUE(eventually([&] { return !RawClient(port).connected(); }));
}

TEST(Supervisor, HonoursTheGameAndSourcePreferences) {
    ScopedEnv env;
    TempDir home;
    hide_combat_logs(env, home);
    FakeGames games;
    games.start("cs2.exe");

    {  // Counter-Strike 2 has no WebSocket source: nothing runs, the listener never opens.
        Harness harness;
        harness.settings.settings.active_game = "cs2";
        harness.settings.settings.event_source = "websocket";
        SupervisorOptions options = quick_options(games.lister());
        spawn_ingestion_supervisor(harness.context, options);
        EXPECT_TRUE(eventually([&] { return status_of(harness)["active_game"] == "cs2"; }));
        for (int i = 0; i < 10; ++i) {  // and stays shut for a second
            EXPECT_FALSE(RawClient(options.gsi.port).connected());
            let_time_pass(100ms);
        }
    }
    {  // FFXIV chosen by hand while only CS2 runs; gsi is not one of its sources.
        Harness harness;
        harness.settings.settings.active_game = "ffxiv";
        harness.settings.settings.event_source = "gsi";
        spawn_ingestion_supervisor(harness.context, quick_options(games.lister()));
        EXPECT_TRUE(eventually([&] { return status_of(harness)["active_game"] == "ffxiv"; }));
        let_time_pass(600ms);  // several of the supervisor's rounds, none of which starts a source
        EXPECT_EQ(status_of(harness)["active_source"], "none");
    }
    {  // "logfile" runs the file source alone.
        Harness harness;
        TempDir logs;
        write_file(logs.path() / "Network_1.log", "01|2024-01-01T00:00:00.0000000+00:00|4F3|The Raid|x\n");
        harness.settings.settings.active_game = "ffxiv";
        harness.settings.settings.event_source = "logfile";
        harness.settings.settings.act_log_dir = logs.path().string();
        spawn_ingestion_supervisor(harness.context, quick_options(games.lister()));
        EXPECT_TRUE(eventually([&] {
            Json status = status_of(harness);
            return status["active_source"] == "file" && status["active"] == true && status["source_pref"] == "file";
        })) << status_of(harness);
    }
    {  // A game key in capitals names no game, even while the game runs.
        Harness harness;
        harness.settings.settings.active_game = "CS2";
        harness.act.set_game("cs2", std::nullopt);
        spawn_ingestion_supervisor(harness.context, quick_options(games.lister()));
        EXPECT_TRUE(eventually([&] { return status_of(harness)["active_game"] == nullptr; }));
        EXPECT_EQ(status_of(harness)["game_pref"], "CS2");
    }
}

// Lines of a log written live, each of its own moment as in a real log, with the trailing field
// the combat-log tool writes into its files.
std::string log_time(int second) {
    return fmt::format("2024-01-01T20:{:02}:{:02}.0000000+01:00", second / 60, second % 60);
}
std::string zone_line(int second, const char* id, const char* name) {
    return fmt::format("01|{}|{}|{}|0123456789abcdef", log_time(second), id, name);
}
std::string action(int second) {
    return fmt::format("21|{}|4000A1B2|Boss|2F1|Slam|10FF|Me|0123456789abcdef", log_time(second));
}
std::string director_line(int second, const char* command) {
    return fmt::format("33|{}|80037569|{}|00|00|00|00|0123456789abcdef", log_time(second), command);
}
const char* const WIPE = "40000005";
const char* const CLEAR = "40000002";

void append_lines(const fs::path& log, const std::vector<std::string>& lines) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (const std::string& line : lines) out << line << "\n";
}

void send_log_line(TestWsServer::Socket& ws, const std::string& line) {
    ws.text(true);
    ws.write(asio::buffer(Json{{"type", "LogLine"}, {"rawLine", line}}.dump()));
}

// What the page heard: one entry per event, the segment's end with its outcome and zone.
std::vector<std::string> heard(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& event : events) {
        if (event.name == "session-segment-started") {
            out.push_back("started");
        } else {
            out.push_back("ended " + event.payload["outcome"].dump() + " " + event.payload["zone_id"].dump());
        }
    }
    return out;
}

// A combat-log folder of its own with one log, followed as the file source's folder.
struct FollowedLog {
    TempDir folder;
    fs::path log = folder.path() / "Network_20240101.log";
    FollowedLog() { append_lines(log, {zone_line(0, "4F3", "The Raid")}); }
};

// One fight by the file, three by the feed with the log written beside it, one by the file
// again: each is reported once, wherever the feed and the file tail took over from each other.
TEST(Supervisor, FeedAndFileTakeOverWhereTheOtherStopped) {
    FollowedLog followed;
    FakeGames games;
    games.start("ffxiv_dx11.exe");
    Harness harness;
    harness.settings.settings.act_log_dir = followed.folder.path().string();
    harness.settings.settings.act_ws_url = "ws://127.0.0.1:" + std::to_string(free_port()) + "/ws";
    SupervisorOptions options = quick_options(games.lister());
    options.websocket.session.connect_limit = 2s;
    CapturedStderr captured;  // the refused feed's diagnostics
    spawn_ingestion_supervisor(harness.context, options);
    const Json log_file = followed.log.string();
    EXPECT_TRUE(eventually([&] { return status_of(harness)["log_file"] == log_file; })) << status_of(harness);

    append_lines(followed.log, {action(10), action(11), director_line(12, WIPE)});
    ASSERT_EQ(harness.log.wait_for(2).size(), 2u);

    // The feed comes up; the first action of its first fight reaches only the file.
    append_lines(followed.log, {action(20)});
    Gate status_checked;
    std::unique_ptr<TestWsServer> server;
    server = std::make_unique<TestWsServer>(1, [&](TestWsServer::Socket& ws) {
        server->read_first(ws);
        for (const std::string& line : {action(21), director_line(22, CLEAR), action(30), director_line(31, WIPE),
                                        action(40), action(41), director_line(42, CLEAR)}) {
            append_lines(followed.log, {line});
            send_log_line(ws, line);
        }
        status_checked.wait();
        ws.close(boost::beast::websocket::close_code::normal);
        boost::beast::flat_buffer rest;
        boost::system::error_code ignored;
        ws.read(rest, ignored);
    });
    {
        std::lock_guard lock(harness.settings.mutex);
        harness.settings.settings.act_ws_url = server->url();
    }
    ASSERT_EQ(harness.log.wait_for(8, 30s).size(), 8u);
    Json status = status_of(harness);
    EXPECT_EQ(status["ws_connected"], true);
    EXPECT_EQ(status["log_file"], nullptr) << "the feed reads the log";
    status_checked.open();
    ASSERT_TRUE(eventually([&] { return server->times().size() == 1; }));
    server.reset();  // ACT's feed is gone; its log stays

    EXPECT_TRUE(eventually([&] { return status_of(harness)["log_file"] == log_file; }, 30s)) << status_of(harness);
    append_lines(followed.log, {zone_line(60, "4F4", "The Other Raid"), action(61), director_line(62, CLEAR)});
    std::vector<Event> events = harness.log.wait_for_one(
        [](const Event& e) { return e.payload["zone_id"] == "4F4" && e.name == "session-segment-ended"; }, 30s);
    EXPECT_EQ(heard(events), (std::vector<std::string>{
                                 "started", R"(ended "wipe" "4F3")",   // the file
                                 "started", R"(ended "clear" "4F3")",  // the feed, begun in the file
                                 "started", R"(ended "wipe" "4F3")",   // the feed
                                 "started", R"(ended "clear" "4F3")",  // the feed
                                 "started", R"(ended "clear" "4F4")",  // the file again
                             }));
}

// The game dies a second after the fight's last action: the fight still ends 25 s after that
// action, while no source runs.
TEST(Supervisor, FightEndsWhenTheGameHasStopped) {
    FollowedLog followed;
    FakeGames games;
    games.start("ffxiv_dx11.exe");
    Harness harness;
    harness.settings.settings.act_log_dir = followed.folder.path().string();
    harness.settings.settings.act_ws_url = "ws://127.0.0.1:" + std::to_string(free_port()) + "/ws";
    CapturedStderr captured;
    spawn_ingestion_supervisor(harness.context, quick_options(games.lister()));
    EXPECT_TRUE(eventually([&] { return status_of(harness)["log_file"] == followed.log.string(); }));

    append_lines(followed.log, {action(10)});
    std::vector<Event> events = harness.log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    let_time_pass_until(events[0].at + 1s);  // the fight is a second old when the game ends
    games.stop("ffxiv_dx11.exe");
    EXPECT_TRUE(eventually([&] {
        Json status = status_of(harness);
        return status["active_game"] == nullptr && status["active_source"] == "none";
    })) << status_of(harness);
    EXPECT_EQ(harness.log.events().size(), 1u) << "still open when no source runs any more";

    events = harness.log.wait_for(2, 45s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(heard(events), (std::vector<std::string>{"started", R"(ended null "4F3")"}));
    const auto open_for = events[1].at - events[0].at;
    EXPECT_GE(open_for, 24'500ms);
    EXPECT_LT(open_for, 35s);
}

// With no feed running, the combat log is read the whole time in the adapter's own order: a line
// written while the feed would be waited for is seen at once, so a fight starts (and a clip is
// cut) when the log says so. The feed's wait is made long here, so a wait would show.
TEST(Supervisor, TheLogIsReadWhileNoFeedRuns) {
    FollowedLog followed;
    FakeGames games;
    games.start("ffxiv_dx11.exe");
    Harness harness;
    harness.settings.settings.act_log_dir = followed.folder.path().string();
    harness.settings.settings.act_ws_url = "ws://127.0.0.1:" + std::to_string(free_port()) + "/ws";
    CapturedStderr captured;
    SupervisorOptions options = quick_options(games.lister());
    options.websocket.wait_after_session = 20s;
    spawn_ingestion_supervisor(harness.context, options);
    EXPECT_TRUE(eventually([&] { return status_of(harness)["log_file"] == followed.log.string(); }));

    // The player waits in the zone past the tail's first window before the pull.
    let_time_pass(6s);
    const auto written = std::chrono::steady_clock::now();
    append_lines(followed.log, {action(10)});
    std::vector<Event> events = harness.log.wait_for(1, 10s);
    ASSERT_EQ(events.size(), 1u) << "the pull was not seen while no feed ran";
    EXPECT_LT(events[0].at - written, 3s);
}

// A match left mid-round: its round ends when the game stops, and the next match's first round
// is a segment of its own, with its own number.
TEST(Supervisor, RoundLeftOpenEndsWhenTheGameStops) {
    ScopedEnv env;
    TempDir home;
    hide_combat_logs(env, home);
    FakeGames games;
    games.start("cs2");
    Harness harness;
    SupervisorOptions options = quick_options(games.lister());
    const std::uint16_t port = options.gsi.port;
    spawn_ingestion_supervisor(harness.context, options);

    EXPECT_EQ(post_until_answered(port, R"({"map":{"name":"de_nuke","round":3},"player":{"team":"CT"},
                                            "round":{"phase":"live"}})"),
              "200");
    ASSERT_EQ(harness.log.wait_for(1).size(), 1u);
    games.stop("cs2");
    std::vector<Event> events = harness.log.wait_for(2, 30s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "session-segment-ended");
    EXPECT_EQ(events[1].payload["zone_name"], "de_nuke");
    EXPECT_EQ(events[1].payload["index"], 4);
    EXPECT_EQ(events[1].payload["outcome"], nullptr);

    games.start("cs2");
    EXPECT_EQ(post_until_answered(port, R"({"map":{"name":"de_mirage","round":0},"player":{"team":"T"},
                                            "round":{"phase":"live"}})"),
              "200");
    EXPECT_EQ(post_until_answered(port, R"({"round":{"phase":"over","win_team":"T"}})"), "200");
    events = harness.log.wait_for(4, 30s);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].name, "session-segment-started");
    EXPECT_EQ(events[2].payload["zone_name"], "de_mirage");
    EXPECT_EQ(events[3].name, "session-segment-ended");
    EXPECT_EQ(events[3].payload["index"], 1);
    EXPECT_EQ(events[3].payload["outcome"], "win");
}

}  // namespace
}  // namespace tarvio::game

/*
 * Tests the websocket feed of game log lines, from its text helpers up to whole sessions. The
 * first two tests hand strings to the parsers and compare what comes back. The session tests run
 * the client coroutine on a strand of the harness's io context and keep its result as a future,
 * while a scripted server or silent listener plays the other end. Lines the server sends pass
 * through the detector and come out as events in the harness log, on which the test thread waits.
 * Gates hold the server's script back until the test has looked at the state in between.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "commands/adapters/act_status.hpp"
#include "commands/act_ws/ws_feed.hpp"
#include "commands/adapters/supervisor.hpp"
#include "commands/game_process/commands.hpp"
#include "game/fixtures/source_harness.hpp"
#include "game/fixtures/ws_server.hpp"

namespace tarvio::game {
namespace {

using namespace testing;
namespace asio = boost::asio;

// A string in rawLine wins over the line array, even when it is empty: rawLine "" beside line
// ["21","x"] gives nothing, while the number 7 is passed over and the array is used. Array items
// are joined with "|", and one that is not a string leaves its field empty, so
// ["21","2024-01-01T00:00:01",5] ends in a bare "|". The type must match in letter case too.
TEST(WsFeed, LogLinesFromMessages) {
    struct Case {
        const char* message;
        // nullopt means the message carries no line at all; text that is empty once its line ends
        // are trimmed counts as that too.
        std::optional<std::string> line;
    } cases[] = {
        {R"({"type":"LogLine","rawLine":"21|2024-01-01T00:00:01|10FF|Me\r\n"})", "21|2024-01-01T00:00:01|10FF|Me"},
        {R"({"type":"LogLine","line":["21","2024-01-01T00:00:01",5]})", "21|2024-01-01T00:00:01|"},
        {R"({"type":"LogLine","rawLine":"","line":["21","x"]})", std::nullopt},
        {R"({"type":"LogLine","rawLine":"\r\n\n"})", std::nullopt},
        {R"({"type":"LogLine","rawLine":7,"line":["01","t","3C2","Town"]})", "01|t|3C2|Town"},
        {R"({"type":"LogLine","line":[]})", std::nullopt},
        {R"({"type":"logline","rawLine":"21|x"})", std::nullopt},
        {R"({"type":"ChangeZone","rawLine":"21|x"})", std::nullopt},
        {R"(["LogLine"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(log_line_from_json(c.message), c.line) << c.message;
}

// A blank address setting counts as unset, so spaces and tabs fall back to the default address.
TEST(WsFeed, Addresses) {
    SettingsState settings;
    EXPECT_EQ(effective_ws_url(settings), "ws://127.0.0.1:10501/ws");
    settings.settings.act_ws_url = " \t ";
    EXPECT_EQ(effective_ws_url(settings), "ws://127.0.0.1:10501/ws");
    settings.settings.act_ws_url = "ws://10.1.1.1:9000/x";
    EXPECT_EQ(effective_ws_url(settings), "ws://10.1.1.1:9000/x");

    struct Case {
        const char* url;
        const char* host;
        const char* port;
        const char* host_header;
        // Starts with a slash even if the URL has no path, and loses the fragment: "?x=1#frag"
        // becomes "/?x=1".
        const char* target;
    } good[] = {
        {"ws://127.0.0.1:10501/ws", "127.0.0.1", "10501", "127.0.0.1:10501", "/ws"},
        {"WS://localhost", "localhost", "80", "localhost", "/"},
        {"ws://u:p@host:81?x=1#frag", "host", "81", "host:81", "/?x=1"},
        {"ws://[::1]:10501/ws", "::1", "10501", "[::1]:10501", "/ws"},
    };
    for (const Case& c : good) {
        Result<WsEndpoint> endpoint = parse_ws_url(c.url);
        // Stops the test on a failed parse, because the checks below dereference the result.
        ASSERT_TRUE(endpoint) << c.url << ": " << endpoint.error();
        EXPECT_EQ(endpoint->host, c.host) << c.url;
        EXPECT_EQ(endpoint->port, c.port) << c.url;
        EXPECT_EQ(endpoint->host_header, c.host_header) << c.url;
        EXPECT_EQ(endpoint->target, c.target) << c.url;
    }
    // In turn: two wrong schemes, no scheme, an empty host, a port above 65535, a port with a
    // letter in it, and a bracket left open.
    for (const char* bad : {"wss://127.0.0.1/ws", "http://127.0.0.1/", "127.0.0.1:10501", "ws://:80/", "ws://h:99999/",
                            "ws://h:8x/", "ws://[::1/"}) {
        EXPECT_FALSE(parse_ws_url(bad)) << bad;
    }
    // The whole user part is masked, name included. An "@" after the path has begun is not a user
    // part and stays as it is.
    EXPECT_EQ(masked_ws_url("ws://user:secret@127.0.0.1:1/ws"), "ws://***@127.0.0.1:1/ws");
    EXPECT_EQ(masked_ws_url("ws://127.0.0.1:1/a@b"), "ws://127.0.0.1:1/a@b");
}

// Sends one LogLine message with the given raw line.
void send_line(TestWsServer::Socket& ws, const std::string& line) {
    ws.text(true);
    // The write is synchronous, so the temporary JSON text outlives the buffer that points into
    // it.
    ws.write(asio::buffer(Json{{"type", "LogLine"}, {"rawLine", line + "\r\n"}}.dump()));
}

using Strand = asio::strand<asio::io_context::executor_type>;

// Taking the strand from the caller lets a test run its own work on the same strand and so touch
// the detector without racing the session. The harness and detector must stay alive until the
// future is ready.
std::future<Result<void>> start_session(Strand strand, Harness& harness, const std::string& url,
                                        CombatDetector& detector, WsSessionOptions options = {}) {
    return asio::co_spawn(strand, run_session(harness.context, url, detector, options), asio::use_future);
}

// For tests that leave the detector alone while the session runs; the strand is a fresh one.
std::future<Result<void>> start_session(Harness& harness, const std::string& url, CombatDetector& detector,
                                        WsSessionOptions options = {}) {
    return start_session(asio::make_strand(harness.runtime.io()), harness, url, detector, options);
}

TEST(WsFeed, SessionFeedsTheDetectorAndShowsTheConnection) {
    Harness harness;
    harness.act.set_game("ffxiv", std::nullopt);
    // Keeps the server from sending the closing zone line and ending the connection before the
    // test has read the connected status.
    Gate status_checked;
    TestWsServer server(1, [&](TestWsServer::Socket& ws) {
        server.read_first(ws);
        send_line(ws, "01|2024-01-01T00:00:00.0000000+00:00|4F3|The Raid|x");
        // The std::string matters: a buffer made from the bare literal would also send its
        // terminating zero byte.
        ws.write(asio::buffer(std::string(R"({"type":"LogLine","line":["21","2024-01-01T00:00:01","10FF"]})")));
        // A message of another type, which the session has to pass over without ending.
        ws.write(asio::buffer(std::string(R"({"type":"ChangePrimaryPlayer","charName":"Me"})")));
        status_checked.wait();
        send_line(ws, "01|2024-01-01T00:01:00.0000000+00:00|3C2|Some Town|x");
        ws.close(boost::beast::websocket::close_code::normal);
        boost::beast::flat_buffer rest;
        boost::system::error_code ignored;
        ws.read(rest, ignored);  // until the client answers the close
    });
    CombatDetector detector;
    std::future<Result<void>> session = start_session(harness, server.url(), detector);

    std::vector<Event> events = harness.log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "session-segment-started");
    EXPECT_EQ(events[0].payload["zone_id"], "4F3");
    EXPECT_EQ(events[0].payload["zone_name"], "The Raid");
    Json status = get_act_status(harness.settings, harness.act);
    EXPECT_EQ(status["ws_connected"], true);
    EXPECT_EQ(status["active_source"], "websocket");
    EXPECT_EQ(status["active"], true);
    status_checked.open();

    events = harness.log.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "session-segment-ended");
    EXPECT_EQ(events[1].payload["zone_id"], "3C2");
    // The segment was ended by the change of zone, so it has no outcome to report.
    EXPECT_EQ(events[1].payload["outcome"], nullptr);
    ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
    Result<void> ended = session.get();
    // A normal close by the server ends the session as a success, not as an error.
    EXPECT_TRUE(ended) << ended.error();
    EXPECT_EQ(server.first_messages(), std::vector<std::string>{R"({"call":"subscribe","events":["LogLine"]})"});
    status = get_act_status(harness.settings, harness.act);
    EXPECT_EQ(status["ws_connected"], false);
    EXPECT_EQ(status["active"], false);
}

TEST(WsFeed, QuietSegmentEndsByTheTick) {
    Harness harness;
    // Holds the connection open, so that the end of the segment cannot come from a close.
    Gate done;
    TestWsServer server(1, [&](TestWsServer::Socket& ws) {
        server.read_first(ws);
        send_line(ws, "21|2024-01-01T00:00:01.0000000+00:00|10FF|Me");
        done.wait();
    });
    CombatDetector detector;
    Strand strand = asio::make_strand(harness.runtime.io());
    std::future<Result<void>> session = start_session(strand, harness, server.url(), detector);
    std::vector<Event> events = harness.log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    // No further messages come: the session's own ticks must end the segment once it has been
    // quiet for 25 s. Move its last activity 30 s back (on the session's strand) instead of waiting.
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            // With a last activity at 100,000 ms this feeds a line stamped 70,000 ms, which puts
            // the segment 30 s into silence, past the 25 s limit.
            detector.feed_line("21|x", *detector.last_activity_ms() - 30'000);
            co_return;
        },
        asio::use_future)
        .wait();
    // Three seconds is far below the 25 s limit, so the event can arrive in time only through the
    // shifted activity.
    events = harness.log.wait_for(2, 3s);
    // Opened before the assertion, so the server's script can finish even if the event never came.
    done.open();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "session-segment-ended");
    EXPECT_EQ(session.wait_for(10s), std::future_status::ready);
}

TEST(WsFeed, PeerThatNeverAnswersTheHandshakeIsGivenUp) {
    Harness harness;
    SilentListener silent;
    CombatDetector detector;
    WsSessionOptions options;
    // Cut short so the test can tell, by the 3 s bound below, that the session keeps to the limit
    // it was given.
    options.connect_limit = 500ms;
    const std::string url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/ws";
    auto begun = std::chrono::steady_clock::now();
    std::future<Result<void>> session = start_session(harness, url, detector, options);
    ASSERT_EQ(session.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    Result<void> ended = session.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "connect " + url + ": The socket was closed due to a timeout");
}

TEST(WsFeed, RefusedFeedIsReportedWithTheAddressMasked) {
    Harness harness;
    // Nothing listens on this port, so the connection is refused at once and the time measured is
    // the retry pause.
    const std::uint16_t port = free_port();
    harness.settings.settings.act_ws_url = "ws://me:hunter2@127.0.0.1:" + std::to_string(port) + "/ws";
    CombatDetector detector;
    CapturedStderr captured;
    auto begun = std::chrono::steady_clock::now();
    SourceRun outcome = asio::co_spawn(asio::make_strand(harness.runtime.io()),
                                       run_websocket_source(harness.context, detector), asio::use_future)
                            .get();
    auto waited = std::chrono::steady_clock::now() - begun;
    std::string printed = captured.take();
    EXPECT_EQ(outcome, SourceRun::Unavailable);
    // The pause is part of the run: the coroutine returns only after its 4 s wait, and 100 ms is
    // allowed for timer slack.
    EXPECT_GE(waited, 3900ms);
    EXPECT_EQ(printed, "[ingest/ffxiv] websocket unavailable (connect ws://***@127.0.0.1:" + std::to_string(port) +
                           "/ws: Connection refused); retrying in 4s\n");
    ActRuntime runtime = harness.act.snapshot();
    // The websocket stays the active source after a refusal; just the connected flag tells that
    // the feed is down.
    EXPECT_EQ(runtime.active_source, ActSourceKind::Websocket);
    EXPECT_FALSE(runtime.ws_connected);
}

TEST(WsFeed, ClosedFeedIsReconnectedFourSecondsLater) {
    Harness harness;
    TestWsServer server(2, [&](TestWsServer::Socket& ws) {
        server.read_first(ws);
        ws.close(boost::beast::websocket::close_code::normal);
        boost::beast::flat_buffer rest;
        boost::system::error_code ignored;
        ws.read(rest, ignored);
    });
    // The settings are in place before the supervisor is started, so its first look at them
    // already selects the websocket.
    harness.settings.settings.active_game = "ffxiv";
    harness.settings.settings.event_source = "websocket";
    harness.settings.settings.act_ws_url = server.url();
    SupervisorOptions options;
    options.list = [] { return std::vector<ProcessInfo>{}; };
    spawn_ingestion_supervisor(harness.context, options);

    ASSERT_TRUE(eventually([&] { return server.times().size() == 2; }, 15s));
    auto times = server.times();
    // Measured from the second stamp of the first connection to the first stamp of the next, which
    // leaves out the time the first one lasted. The bounds allow for slack on both sides of 4 s.
    auto gap = times[1].first - times[0].second;
    EXPECT_GE(gap, 3800ms);
    EXPECT_LT(gap, 7s);
    // Each connection must subscribe anew.
    EXPECT_EQ(server.first_messages().size(), 2u);
}

}  // namespace
}  // namespace tarvio::game

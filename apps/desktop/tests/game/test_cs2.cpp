/*
 * Checks the Counter-Strike round source at two levels. First the tracker alone is given parsed
 * JSON posts and must turn phase, map, team and round number into start and end events. Then the
 * listener runs as a coroutine on the harness's runtime and is reached over loopback sockets, by
 * curl and by raw clients, so that request parsing, deadlines, the listening window and the
 * emitted segment events are tested together. The tracker is handed to the listener by reference,
 * so a test can set its snapshot beside the event log. A passing listener test waits for the
 * coroutine's future before it returns, since the coroutine works on locals of that test.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <future>
#include <thread>

#include "commands/adapters/cs2.hpp"
#include "game/fixtures/source_harness.hpp"
#include "support/program_path.hpp"
#include "support/run_captured.hpp"

namespace tarvio::game {
namespace {

using namespace testing;
using Post = const char*;

// The zone id is absent from the events expected here: a map has a name but no id, and the name
// travels in the zone name place.
std::optional<DetectorEvent> started(std::optional<std::string> map) {
    return DetectorEvent::started(std::nullopt, std::move(map));
}
std::optional<DetectorEvent> ended(std::optional<std::string> map, std::optional<std::string> outcome,
                                   std::optional<std::int32_t> index) {
    return DetectorEvent::ended(std::nullopt, std::move(map), std::move(outcome), index);
}
// Compared with the tracker's answer, this demands that no event comes back at all, which differs
// from an event whose fields are empty.
const std::optional<DetectorEvent> nothing;

struct Step {
    Post post;
    std::optional<DetectorEvent> expected;
};

// One tracker lives through the whole list, so a step may rest on the map, team or open round left
// by the steps before it. A mismatch does not stop the script; the message gives its name and the
// post's index, counted from 0.
void run_rounds(const char* name, const std::vector<Step>& steps) {
    Cs2RoundTracker rounds;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(rounds.apply(Json::parse(steps[i].post)), steps[i].expected) << name << ", post " << i;
    }
}

TEST(Cs2Rounds, PhaseRules) {
    // The second post holds no map or player, so the name and the team must be kept from the
    // first. Round 4 is reported as index 5, and "ct" equals "CT", so letter case does not matter
    // for teams. The repeated "over" finds no open round and must stay silent.
    run_rounds("live opens with the map; over closes with the outcome and round number",
               {{R"({"map":{"name":"de_dust2","round":4},"player":{"team":"CT"},"round":{"phase":"live"}})",
                 started("de_dust2")},
                {R"({"round":{"phase":"over","win_team":"ct"}})", ended("de_dust2", "win", 5)},
                {R"({"round":{"phase":"over","win_team":"ct"}})", nothing}});
    // Round 0 gives index 1. The winner "T" is not the player's "CT", hence the loss. The second
    // freezetime has nothing left to close.
    run_rounds("the other team winning is a loss; freezetime ends a live round too",
               {{R"({"map":{"name":"de_inferno","round":0},"player":{"team":"CT"},"round":{"phase":"live"}})",
                 started("de_inferno")},
                {R"({"round":{"phase":"freezetime","win_team":"T"}})", ended("de_inferno", "loss", 1)},
                {R"({"round":{"phase":"freezetime"}})", nothing}});
    // In the first round a winner is named but the player's team is unknown; in the second the
    // team is known but no winner is named. Both ends lack an outcome. The second also lacks an
    // index: the map name "m" is kept from round to round, the number 2 of the finished round is
    // not.
    run_rounds("no winner, or no team ever seen, gives no outcome",
               {{R"({"map":{"name":"m","round":1},"round":{"phase":"live"}})", started("m")},
                {R"({"round":{"phase":"over","win_team":"T"}})", ended("m", std::nullopt, 2)},
                {R"({"player":{"team":"T"},"round":{"phase":"live"}})", started("m")},
                {R"({"round":{"phase":"over"}})", ended("m", std::nullopt, std::nullopt)}});
    // Unlike team names, phases are compared with their letter case, so "LIVE" opens nothing. An
    // "over" with no open round is ignored, and a "live" without any map still opens a round, with
    // no name.
    run_rounds("phases are exact; a second live in a round sends nothing",
               {{R"({"round":{"phase":"LIVE"}})", nothing},
                {R"({"round":{"phase":"over"}})", nothing},
                {R"({"round":{"phase":7}})", nothing},
                {R"({"round":{"phase":"live"}})", started(std::nullopt)},
                {R"({"round":{"phase":"live"}})", nothing}});
    // The closing step opens a round as usual, which shows that the odd posts before it left the
    // tracker able to work. The fifth post is an object, but its map and round have the wrong
    // types and are passed over as well.
    run_rounds("posts that are not objects change nothing", {{"5", nothing},
                                                             {"[1,2]", nothing},
                                                             {R"("live")", nothing},
                                                             {"null", nothing},
                                                             {R"({"map":[1],"round":"live"})", nothing},
                                                             {R"({"round":{"phase":"live"}})", started(std::nullopt)}});
    // The number 5 and the null do not wipe out the stored "a" and "T". The last post renames the
    // map and ends the round at once, and the end event already says "b". No round number was ever
    // given, so the index is absent.
    run_rounds("the map and team of a post are used by that post; other types change nothing",
               {{R"({"map":{"name":"a"},"player":{"team":"T"}})", nothing},
                {R"({"map":{"name":5},"player":{"team":null},"round":{"phase":"live"}})", started("a")},
                {R"({"map":{"name":"b"},"round":{"phase":"over","win_team":"t"}})", ended("b", "win", std::nullopt)}});
}

TEST(Cs2Rounds, RoundNumbers) {
    // `round` is JSON text pasted into the post as it stands, which is how a float, a quoted
    // number and null reach the tracker. The index is the round plus one when the value is an
    // integer and the sum fits 32 bits: 2147483646 gives 2147483647, the largest that fits, and -1
    // gives 0.
    struct Case {
        const char* round;
        std::optional<std::int32_t> index;
    } cases[] = {
        {"4", 5},
        {"4.0", std::nullopt},
        {"\"4\"", std::nullopt},
        {"-1", 0},
        {"2147483646", 2147483647},
        {"2147483647", std::nullopt},  // one more would not fit
        {"-2147483649", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        Cs2RoundTracker rounds;
        rounds.apply(
            Json::parse(std::string(R"({"map":{"name":"m","round":)") + c.round + R"(},"round":{"phase":"live"}})"));
        // The number is looked at twice, in the snapshot while the round is open and in the event
        // that ends it, so that the two cannot drift apart.
        EXPECT_EQ(rounds.snapshot().round, c.index) << c.round;
        EXPECT_EQ(rounds.apply(Json::parse(R"({"round":{"phase":"over"}})")), ended("m", std::nullopt, c.index))
            << c.round;
    }
}

// A listener run on a free port, with the port it bound.
struct ListenerRun {
    // Becomes ready when the listener's coroutine ends. Its value can be taken once.
    std::future<SourceRun> result;
    // Stays 0 when no bound port was reported within five seconds; callers check for that before
    // they connect.
    std::uint16_t port = 0;
};

// Starts the listener and returns once it accepts connections, so callers can connect straight
// away. With port 0 the system picks a free port, and `on_bound` brings the number back from the
// runtime's thread to this one through the promise. The options are a copy, so replacing the
// callback leaves the caller's value alone.
ListenerRun start_listener(Harness& harness, Cs2RoundTracker& rounds, GsiListenerOptions options) {
    std::promise<std::uint16_t> bound;
    options.on_bound = [&bound](std::uint16_t port) { bound.set_value(port); };
    ListenerRun run;
    run.result = boost::asio::co_spawn(harness.runtime.io(), run_gsi_listener(harness.events, rounds, options),
                                       boost::asio::use_future);
    std::future<std::uint16_t> port = bound.get_future();
    if (port.wait_for(5s) == std::future_status::ready) run.port = port.get();
    return run;
}

// Gives the status code followed by whatever curl wrote to its error output, so a comparison with
// "200" also demands that curl reported no error. Failures come back as text and appear in the
// test's message. Curl's own limit of 5 s lies below the 10 s given to the process, so curl gets
// to report a timeout itself.
std::string curl_post(std::uint16_t port, const std::string& json) {
    std::optional<std::filesystem::path> curl = find_program("curl");
    if (!curl) return "no curl";
    Result<CapturedRun> run = run_captured(
        *curl,
        {"-s", "-S", "--max-time", "5", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type: application/json",
         "--data-binary", json, "http://127.0.0.1:" + std::to_string(port) + "/"},
        10s);
    return run ? run->stdout_text + run->stderr_text : run.error();
}

// Ends the sending side before it reads. That tells the listener no more bytes will come, so a
// request cut short gets its answer at once and does not sit until the deadline, as the half-sent
// header further down does.
std::string round_trip(std::uint16_t port, std::string_view request) {
    RawClient client(port);
    client.send(request);
    client.finish_sending();
    return client.receive_all();
}

TEST(Cs2Listener, RoundSequenceFromCurlBecomesSegments) {
    Harness harness;
    Cs2RoundTracker rounds;
    ListenerRun run = start_listener(harness, rounds, {.port = 0});
    ASSERT_NE(run.port, 0);

    const char* posts[] = {
        R"({"provider":{"name":"Counter-Strike: Global Offensive","appid":730},
            "map":{"mode":"competitive","name":"de_mirage","phase":"live","round":6},
            "player":{"steamid":"7656","name":"me","team":"T","activity":"playing"},
            "round":{"phase":"freezetime"}})",
        R"({"map":{"mode":"competitive","name":"de_mirage","phase":"live","round":6},
            "player":{"team":"T"},"round":{"phase":"live"}})",
        R"({"map":{"mode":"competitive","name":"de_mirage","phase":"live","round":6},
            "player":{"team":"T"},"round":{"phase":"over","win_team":"T","bomb":"exploded"}})",
    };
    // Each curl run ends before the next begins, so the tracker sees freezetime, live and over in
    // that order. The freezetime post is answered like the others but must send no event, which is
    // why two events are awaited for three posts.
    for (const char* post : posts) EXPECT_EQ(curl_post(run.port, post), "200");

    std::vector<Event> events = harness.log.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "session-segment-started");
    EXPECT_EQ(events[0].payload["zone_id"], nullptr);
    EXPECT_EQ(events[0].payload["zone_name"], "de_mirage");
    EXPECT_TRUE(events[0].payload["at_epoch"].is_number_integer());
    EXPECT_EQ(events[1].name, "session-segment-ended");
    // Searching the dumped text checks the order of the keys and that the id is written as a null.
    // Position 1 is right behind the opening brace.
    EXPECT_EQ(events[1].payload.dump().find(R"("zone_id":null,"zone_name":"de_mirage","at_epoch":)"), 1u);
    EXPECT_EQ(events[1].payload["outcome"], "win");
    // Round 6 in the post, plus one.
    EXPECT_EQ(events[1].payload["index"], 7);

    ASSERT_EQ(run.result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.result.get(), SourceRun::Finished);
}

TEST(Cs2Listener, HostileAndBrokenRequestsChangeNothing) {
    Harness harness;
    Cs2RoundTracker rounds;
    // The window has to outlast the slow client below, which may take up to 4 s, and still leave
    // time for the last good post.
    ListenerRun run = start_listener(harness, rounds, {.port = 0, .window = 8s});
    ASSERT_NE(run.port, 0);
    const std::string live = R"({"map":{"name":"de_nuke","round":1},"round":{"phase":"live"}})";
    // Builds a request whose length is right, so a refusal can come only from the header passed in
    // `extra`. That header must bring its own line end.
    auto post = [&](const std::string& extra, const std::string& body) {
        return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };

    // A page in a browser trying to forge a round.
    EXPECT_EQ(round_trip(run.port, post("Origin: http://evil.test\r\n", live)), GSI_REJECTION);
    EXPECT_EQ(round_trip(run.port, post("Sec-Fetch-Site: cross-site\r\n", live)), GSI_REJECTION);
    // A length that is never allocated, a header that is not UTF-8, a header that never ends.
    EXPECT_EQ(round_trip(run.port, "POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n{}"), GSI_REJECTION);
    EXPECT_EQ(round_trip(run.port, "POST / HTTP/1.1\r\nX: \xff\xfe\r\n\r\n"), GSI_REJECTION);
    EXPECT_EQ(round_trip(run.port, "POST / HTTP/1.1\r\nContent-Length: 2\r\n"), GSI_REJECTION);
    // Accepted, but nothing to apply: garbage, a cut-off body, a GET, a body without a length.
    EXPECT_EQ(round_trip(run.port, post("", "{not json")), GSI_ACCEPTANCE);
    // Ten bytes are declared and five arrive. The post is answered as accepted, yet the fragment
    // must not reach the tracker.
    EXPECT_EQ(round_trip(run.port, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"rou"), GSI_ACCEPTANCE);
    EXPECT_EQ(round_trip(run.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), GSI_ACCEPTANCE);
    // With neither a length nor chunks the bytes after the head do not count as a body. If they
    // did, this post would open a round and the checks on the log and the tracker below would
    // fail.
    EXPECT_EQ(round_trip(run.port, "POST / HTTP/1.1\r\n\r\n" + live), GSI_ACCEPTANCE);

    // A client that sends half a header and then nothing is dropped after its deadline.
    {
        // The client is given 6 s, more than the 4 s checked below, so an empty answer within that
        // limit comes from the listener closing the connection.
        RawClient slow(run.port, 6s);
        slow.send("POST / HTTP/1.1\r\nContent-Le");
        auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(slow.receive_all(), "");
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
    }
    // Covers all the requests above in one go: none sent an event and none left a round open.
    EXPECT_TRUE(harness.log.events().empty());
    EXPECT_FALSE(rounds.snapshot().in_round);

    // And the listener still serves.
    EXPECT_EQ(round_trip(run.port, post("", live)), GSI_ACCEPTANCE);
    std::vector<Event> events = harness.log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["zone_name"], "de_nuke");
    ASSERT_EQ(run.result.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(run.result.get(), SourceRun::Finished);
}

// How the listener answers request heads: lengths must be one clear number, chunks are read,
// fields only browsers send are refused.
TEST(Cs2Listener, RequestHeads) {
    Harness harness;
    Cs2RoundTracker rounds;
    ListenerRun run = start_listener(harness, rounds, {.port = 0, .window = 2s});
    ASSERT_NE(run.port, 0);
    // Valid JSON without map or round, so even the accepted requests send no event. The cases
    // differ in the answer alone.
    const std::string body = R"({"x": "twelve"})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    struct Case {
        std::string head;
        std::string_view answer;
    };
    // Two equal lengths are refused just like two different ones, and so is a length beside
    // chunked encoding. 18446744073709551616 is one more than 64 bits can hold. Field names match
    // in any letter case, but X-Origin and Sec-Fetch only resemble the refused names and must
    // pass. In the accepted chunk, the 4 bytes "{}{}" are no valid JSON, which does not change the
    // answer.
    const Case cases[] = {
        {"POST / HTTP/1.1\r\n" + length + "\r\n" + body, GSI_ACCEPTANCE},
        {"POST / HTTP/1.1\r\ncontent-LENGTH:    " + std::to_string(body.size()) + "\r\n\r\n" + body, GSI_ACCEPTANCE},
        {"POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n" + body, GSI_REJECTION},
        {"POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: +7\r\n\r\n" + body, GSI_REJECTION},
        {"POST / HTTP/1.1\r\n" + length + "Content-Length: 3\r\n\r\n" + body, GSI_REJECTION},
        {"POST / HTTP/1.1\r\n" + length + length + "\r\n" + body, GSI_REJECTION},
        {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n" + body, GSI_REJECTION},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n" + body, GSI_REJECTION},
        {"POST / HTTP/1.1\r\n" + length + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", GSI_REJECTION},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{}{}\r\n0\r\n\r\n", GSI_ACCEPTANCE},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", GSI_REJECTION},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", GSI_ACCEPTANCE},
        {"POST / HTTP/1.1\r\nOrigin: https://example.test\r\n\r\n", GSI_REJECTION},
        {"POST / HTTP/1.1\r\nsec-fetch-mode: no-cors\r\n\r\n", GSI_REJECTION},
        {"POST / HTTP/1.1\r\nX-Origin: a\r\nSec-Fetch: b\r\n\r\n", GSI_ACCEPTANCE},
    };
    for (const Case& c : cases) EXPECT_EQ(round_trip(run.port, c.head), c.answer) << c.head;
    EXPECT_TRUE(harness.log.events().empty());
    ASSERT_EQ(run.result.wait_for(15s), std::future_status::ready);
}

// The game may send its post in chunks: they are read and applied like a post with a length.
TEST(Cs2Listener, ChunkedPostIsApplied) {
    Harness harness;
    Cs2RoundTracker rounds;
    ListenerRun run = start_listener(harness, rounds, {.port = 0});
    ASSERT_NE(run.port, 0);
    const std::string live = R"({"map":{"name":"de_dust2","round":2},"round":{"phase":"live"}})";
    // The cut after 20 bytes falls inside the map name, behind "de_d". Neither piece is JSON by
    // itself, so the listener has to join the chunks before it parses.
    const std::string first = live.substr(0, 20), second = live.substr(20);
    // Chunk sizes are written in hexadecimal: the first, 20 bytes, goes out as "14".
    auto hex = [](std::size_t n) { return fmt::format("{:x}", n); };
    EXPECT_EQ(
        round_trip(run.port, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(first.size()) + "\r\n" +
                                 first + "\r\n" + hex(second.size()) + "\r\n" + second + "\r\n0\r\n\r\n"),
        GSI_ACCEPTANCE);
    std::vector<Event> events = harness.log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["zone_name"], "de_dust2");
    // Round 2 plus one. Reading the snapshot here relies on the wait above, which shows that the
    // post has been applied.
    EXPECT_EQ(rounds.snapshot().round, 3);
    ASSERT_EQ(run.result.wait_for(15s), std::future_status::ready);
}

// Fifty clients that send one header line and then wait hold nothing up: a real post made
// while they wait is answered and applied at once.
TEST(Cs2Listener, SlowClientsDoNotDelayARealPost) {
    Harness harness;
    Cs2RoundTracker rounds;
    ListenerRun run = start_listener(harness, rounds, {.port = 0, .window = 3s});
    ASSERT_NE(run.port, 0);
    // The clients are kept until the test ends, because destroying one would close its connection
    // and free the listener of it.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<RawClient>(run.port));
        slow.back()->send("POST / HTTP/1.1\r\n");
    }
    // The listener takes up the waiting clients meanwhile; nothing it does says when it has them all.
    let_time_pass(200ms);
    const std::string live = R"({"map":{"name":"de_inferno","round":0},"round":{"phase":"live"}})";
    // A limit of 1 s makes the delay visible: a listener that served its clients one after another
    // would first sit out the deadlines of those fifty.
    RawClient real(run.port, 1s);
    real.send("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(live.size()) + "\r\n\r\n" + live);
    EXPECT_EQ(real.receive_all(), GSI_ACCEPTANCE);
    EXPECT_EQ(harness.log.wait_for(1).size(), 1u);
    ASSERT_EQ(run.result.wait_for(15s), std::future_status::ready);
}

// The run must end although connections are still queued. The wait of 4 s lies between the 1.5 s
// expected and the 6 s of the whole queue, so a slow machine still passes while serving every
// client fails.
TEST(Cs2Listener, YieldsSoonAfterTheWindowUnderAFlood) {
    Harness harness;
    Cs2RoundTracker rounds;
    ListenerRun run = start_listener(harness, rounds, {.port = 0, .window = 300ms, .request_deadline = 200ms});
    ASSERT_NE(run.port, 0);
    // Silent clients: each one holds the listener for its whole deadline.
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 30; ++i) flood.push_back(std::make_unique<RawClient>(run.port, 100ms));
    // 300 ms of window and at most four more: about 1.5 s, far from the 6 s all 30 would take.
    ASSERT_EQ(run.result.wait_for(4s), std::future_status::ready);
    EXPECT_EQ(run.result.get(), SourceRun::Finished);
}

// The application starts itself again in place after an update: the new image must get none
// of the old one's sockets, bind the same port and apply the game's posts.
TEST(Cs2Listener, ServesAgainAfterTheProgramStartsItselfInPlace) {
    // The port is chosen beforehand because both images of the program must use the same number;
    // with port 0 each could get a different one.
    const std::uint16_t port = free_port();
    Result<CapturedRun> run = run_captured(std::filesystem::path(TARVIO_BINARY_DIR) / "tarvio-gsi-restart-probe",
                                           {"first", std::to_string(port)}, 90s);
    ASSERT_TRUE(run) << run.error();
    // The printed lines follow the course of events: the first image answers, then the restarted
    // one counts the sockets it was left with, binds, answers and sends its event.
    EXPECT_EQ(run->stdout_text,
              "first: HTTP/1.1 200 OK\n"
              "inherited sockets: 0\n"
              "bound\n"
              "answer: HTTP/1.1 200 OK\n"
              "event: session-segment-started de_overpass\n")
        << run->stderr_text;
}

TEST(Cs2Listener, PortInUseIsReportedAndUnavailable) {
    // Occupies the port for the whole test, so the bind below has to fail.
    SilentListener holder;
    Harness harness;
    Cs2RoundTracker rounds;
    GsiListenerOptions options;
    options.port = holder.port();
    CapturedStderr captured;
    auto begun = std::chrono::steady_clock::now();
    // Blocks until the coroutine has ended, so the locals it works on outlive it.
    SourceRun outcome = boost::asio::co_spawn(harness.runtime.io(), run_gsi_listener(harness.events, rounds, options),
                                              boost::asio::use_future)
                            .get();
    auto waited = std::chrono::steady_clock::now() - begun;
    std::string printed = captured.take();
    EXPECT_EQ(outcome, SourceRun::Unavailable);
    // A failed bind is held back for about 5 s before it is returned, which keeps a caller that
    // tries again in a loop from spinning. The 100 ms below that leave room for timer differences.
    EXPECT_GE(waited, 4900ms);
    // The whole output is compared, so the message must appear once and nothing else beside it. 98
    // is the Linux number for an address in use.
    EXPECT_EQ(printed, "[ingest/cs2] cannot bind GSI listener on 127.0.0.1:" + std::to_string(holder.port()) +
                           ": Address already in use (os error 98)\n");
}

}  // namespace
}  // namespace tarvio::game

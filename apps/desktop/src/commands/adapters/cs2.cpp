/*
 * Receives game state posts over HTTP on the loopback address and turns them into round start and
 * end events. The adapter keeps one listener, which runs in windows: the socket stays open for a
 * while after each window so the next can carry on with it. An accept loop takes connections, and
 * each is served beside the others: one post is read, answered, and applied to the round tracker,
 * whose event goes to the hub. Listener state is touched on one strand only, while the tracker has
 * its own mutex.
 */
#include "commands/adapters/cs2.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <charconv>
#include <cstdio>
#include <limits>

#include "commands/sources/segment_events.hpp"
#include "support/admitted_stream.hpp"
#include "support/local_sockets.hpp"
#include "support/os_error.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds BIND_FAILURE_WAIT{5};
constexpr std::chrono::milliseconds ACCEPT_FAILURE_PAUSE{100};
constexpr int GSI_BACKLOG = 128;

// Presence is tested first because reading a missing path with "at" throws. A value of another
// type counts as missing.
std::optional<std::string> string_at(const Json& post, const char* pointer) {
    const Json::json_pointer where(pointer);
    if (!post.contains(where)) return std::nullopt;
    const Json& value = post.at(where);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// "/map/round" plus one, when the sum fits the round number.
std::optional<std::int32_t> next_round(const Json& post) {
    const Json::json_pointer where("/map/round");
    if (!post.contains(where)) return std::nullopt;
    const Json& value = post.at(where);
    std::int64_t number = 0;
    // Tested before the signed case because the library also calls unsigned numbers integers. A
    // value above the signed 64-bit maximum is refused before the cast could turn it negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        number = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // The upper limit itself is refused to leave room for the addition: 2147483646 gives
    // 2147483647, while 2147483647 gives none.
    if (number < std::numeric_limits<std::int32_t>::min() || number >= std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(number + 1);
}

// How reading a post ended.
struct ReadPost {
    enum Outcome { read, refused, too_slow } outcome;
    std::string body;
};

// True when the request line and every field are valid UTF-8, none is one only browsers send
// (Origin, Sec-Fetch-*) and no length is given twice.
bool acceptable_head(const http::request_parser<http::string_body>& parser) {
    const auto& request = parser.get();
    // One length at most, even a repeated equal one.
    if (request.count(http::field::content_length) > 1) return false;
    if (!is_valid_utf8(request.target()) || !is_valid_utf8(request.method_string())) return false;
    for (const auto& field : request) {
        if (!is_valid_utf8(field.name_string()) || !is_valid_utf8(field.value())) return false;
        if (is_browser_field(field.name_string())) return false;
    }
    return true;
}

// Reads one request, head and body, within the stream's deadline. A body cut short by the
// peer ending the connection is what was read of it.
asio::awaitable<ReadPost> read_post(beast::tcp_stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(GSI_HEADER_LIMIT);
    parser.body_limit(GSI_BODY_LIMIT);
    auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    if (head_error == beast::error::timeout) co_return ReadPost{ReadPost::too_slow, {}};
    if (head_error || !acceptable_head(parser)) co_return ReadPost{ReadPost::refused, {}};
    // A request without a body is complete after its head, and then there is nothing more to read.
    if (!parser.is_done()) {
        auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
        if (body_error == beast::error::timeout) co_return ReadPost{ReadPost::too_slow, {}};
        if (body_error && body_error != http::error::partial_message) co_return ReadPost{ReadPost::refused, {}};
    }
    co_return ReadPost{ReadPost::read, std::move(parser.get().body())};
}

// Serves one connection within its deadline for the whole request and answer: a client too
// slow for it is closed unanswered.
asio::awaitable<void> serve_connection(std::shared_ptr<beast::tcp_stream> stream,
                                       std::shared_ptr<ConnectionSlots::Lease> lease, Cs2RoundTracker& rounds,
                                       EventHub& events, std::chrono::milliseconds deadline) {
    stream->expires_after(deadline);
    ReadPost post = co_await read_post(*stream);
    lease->serving();
    std::optional<DetectorEvent> event;
    if (post.outcome != ReadPost::too_slow) {
        // The answer depends only on how the reading went and is sent before the body is parsed,
        // so a body that is not JSON is still accepted but gives no event.
        const std::string_view answer = post.outcome == ReadPost::read ? GSI_ACCEPTANCE : GSI_REJECTION;
        // A failed write changes nothing.
        co_await asio::async_write(*stream, asio::buffer(answer.data(), answer.size()), use_tuple);
    }
    if (post.outcome == ReadPost::read) {
        Json parsed = Json::parse(post.body, nullptr, false);
        if (!parsed.is_discarded()) {
            try {
                // A post whose shape makes the JSON library throw gives no event, and the
                // exception does not leave the connection's coroutine.
                event = rounds.apply(parsed);
            } catch (const Json::exception&) {
            }
        }
    }
    // Closed before the event is sent on, so the client does not wait for the hub.
    close_stream(*stream);
    if (event) emit_detector_event(events, std::move(*event));
}

}  // namespace

// Two states, in a round or not, and only a change between them gives an event. Posts repeating
// "live" within a round therefore start nothing new, and an "over" followed by "freezetime" ends
// the round once.
std::optional<DetectorEvent> Cs2RoundTracker::apply(const Json& post) {
    std::lock_guard lock(mutex_);
    // Map and team are remembered from earlier posts, so a post that leaves them out keeps the
    // last known values.
    if (auto map = string_at(post, "/map/name")) state_.map = std::move(map);
    if (auto team = string_at(post, "/player/team")) state_.team = std::move(team);
    std::optional<std::string> phase = string_at(post, "/round/phase");
    if (!phase) return std::nullopt;
    if (!state_.in_round && *phase == "live") {
        state_.in_round = true;
        // The number is taken when the round starts and kept for its end, because the count in the
        // post may have moved on by then. A count of 4 at the start makes this round 5.
        state_.round = next_round(post);
        return DetectorEvent::started(std::nullopt, state_.map);
    }
    if (state_.in_round && (*phase == "over" || *phase == "freezetime")) {
        state_.in_round = false;
        std::optional<std::int32_t> index = std::exchange(state_.round, std::nullopt);
        std::optional<std::string> outcome;
        std::optional<std::string> winner = string_at(post, "/round/win_team");
        // With the winner or the player's team unknown, the outcome stays empty rather than
        // counting as a loss.
        if (winner && state_.team) outcome = equals_ignoring_ascii_case(*winner, *state_.team) ? "win" : "loss";
        return DetectorEvent::ended(std::nullopt, state_.map, std::move(outcome), index);
    }
    return std::nullopt;
}

// Closes a round still open, without an outcome, and forgets map, team and number for the next
// match. A second call finds no open round and gives none.
std::optional<DetectorEvent> Cs2RoundTracker::end_match() {
    std::lock_guard lock(mutex_);
    std::optional<DetectorEvent> event;
    if (state_.in_round) event = DetectorEvent::ended(std::nullopt, state_.map, std::nullopt, state_.round);
    state_ = Cs2RoundState{};
    return event;
}

Cs2RoundState Cs2RoundTracker::snapshot() {
    std::lock_guard lock(mutex_);
    return state_;
}

bool is_browser_field(std::string_view name) {
    const std::string lowered = lower_ascii(name);
    return lowered == "origin" || lowered.starts_with("sec-fetch-");
}

// Everything the listener shares with its accept loop, its connections and its timers, all on
// one strand.
struct GsiListener::State : std::enable_shared_from_this<GsiListener::State> {
    State(const asio::any_io_executor& executor, EventHub& events, Cs2RoundTracker& rounds, GsiListenerOptions options)
        : strand(asio::make_strand(executor)), events(events), rounds(rounds), options(std::move(options)) {}

    // Declared before the acceptor and the timers because they are built on it, and members are
    // initialised in this order.
    asio::strand<asio::any_io_executor> strand;
    EventHub& events;
    Cs2RoundTracker& rounds;
    const GsiListenerOptions options;
    tcp::acceptor acceptor{strand};
    ConnectionSlots slots{GSI_CONNECTION_LIMIT};
    // Counts the binds: an accept loop of a socket closed since then ends.
    std::uint64_t bound = 0;
    // Counts the windows: a linger armed before the latest one closes nothing.
    std::uint64_t windows = 0;
    asio::steady_timer linger{strand};
    // Connections being served now; draining waits until it is back at zero.
    int serving = 0;
    // Used as a signal, not as a clock: it is set never to expire, and cancelling it wakes whoever
    // waits for the last connection.
    asio::steady_timer all_served{strand, std::chrono::steady_clock::time_point::max()};

    asio::awaitable<SourceRun> window();
    void close_socket();
    asio::awaitable<void> close_and_drain();
    asio::awaitable<void> accept_loop(std::uint64_t bind);
    void serve_beside(tcp::socket socket);
};

// Binds only when no socket is left from the window before, then sleeps for the window's length
// while the accept loop works beside it.
asio::awaitable<SourceRun> GsiListener::State::window() {
    const std::uint64_t this_window = ++windows;
    if (!acceptor.is_open()) {
        if (auto error = listen_on_loopback(acceptor, options.port, GSI_BACKLOG, true)) {
            std::fprintf(stderr, "[ingest/cs2] cannot bind GSI listener on 127.0.0.1:%u: %s\n",
                         static_cast<unsigned>(options.port),
                         os_error_text(std::error_code(error.value(), std::system_category())).c_str());
            // The wait comes before the answer, so a port held by another program is not tried
            // again in a tight loop.
            asio::steady_timer wait(strand, BIND_FAILURE_WAIT);
            co_await wait.async_wait(use_tuple);
            co_return SourceRun::Unavailable;
        }
        // The loop remembers the number of its own bind. If this is bind 1, closing raises the
        // count to 2 and the next bind to 3, so the old loop sees that it is over even when the
        // socket is open again.
        asio::co_spawn(strand, accept_loop(++bound), asio::detached);
        if (options.on_bound) options.on_bound(acceptor.local_endpoint().port());
    }
    asio::steady_timer until_end(strand, options.window);
    co_await until_end.async_wait(use_tuple);
    // Open for the next window; closed when none begins in time.
    linger.expires_after(options.linger);
    // A new window does not cancel this timer, so it may fire in the middle of one; the window
    // number then differs and the socket stays open. The captured pointer keeps the state alive
    // until the handler has run.
    linger.async_wait([self = shared_from_this(), this_window](boost::system::error_code error) {
        if (!error && self->windows == this_window) self->close_socket();
    });
    co_return SourceRun::Finished;
}

void GsiListener::State::close_socket() {
    // Raised before the socket is closed, so an accept loop woken by the closing already finds its
    // number out of date. Calling this again on a closed socket does no harm.
    ++bound;
    linger.cancel();
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

// Stops new connections first, then lets those under way finish. The count is tested again after
// each wake-up, since the wait itself says nothing about why it ended.
asio::awaitable<void> GsiListener::State::close_and_drain() {
    close_socket();
    while (serving > 0) co_await all_served.async_wait(use_tuple);
}

asio::awaitable<void> GsiListener::State::accept_loop(std::uint64_t bind) {
    // Keeps the state alive as long as the loop runs, even after the listener object is gone.
    auto self = shared_from_this();
    while (bound == bind) {
        auto [error, socket] = co_await accept_connection(acceptor);
        // The socket may have been closed, or closed and bound again, during the wait, so the
        // number is compared again before the result is used.
        if (bound != bind) break;
        if (!error) {
            serve_beside(std::move(socket));
            continue;
        }
        // A failed accept is passed over; one that fails again at once (no descriptors left)
        // must not spin.
        asio::steady_timer pause(strand, ACCEPT_FAILURE_PAUSE);
        co_await pause.async_wait(use_tuple);
    }
}

// Starts serving the connection beside the others, or closes it when no slot is free.
void GsiListener::State::serve_beside(tcp::socket socket) {
    auto admitted = admit_stream(slots, std::move(socket));
    if (!admitted) return;  // the connection is closed
    // Counted before the coroutine starts, so a drain beginning right after this already waits for
    // the connection.
    ++serving;
    asio::co_spawn(strand,
                   serve_connection(std::move(admitted->stream), std::move(admitted->lease), rounds, events,
                                    options.request_deadline),
                   [self = shared_from_this()](std::exception_ptr) {
                       // Runs whether the connection ended normally or by an exception, so the
                       // count cannot stay too high and hold up a drain.
                       if (--self->serving == 0) self->all_served.cancel();
                   });
}

GsiListener::GsiListener(const asio::any_io_executor& executor, EventHub& events, Cs2RoundTracker& rounds,
                         GsiListenerOptions options)
    : state_(std::make_shared<State>(executor, events, rounds, std::move(options))) {}

GsiListener::~GsiListener() {
    // Posted to the strand because the accept loop and the timers work there. The copied pointer
    // keeps the state until the close has run; the destructor does not wait for connections, which
    // is what close() is for.
    asio::post(state_->strand, [state = state_] { state->close_socket(); });
}

asio::awaitable<SourceRun> GsiListener::run_window() {
    // The work runs on the strand whatever executor the caller is on, and the caller resumes with
    // its result.
    co_return co_await asio::co_spawn(state_->strand, state_->window(), asio::use_awaitable);
}

asio::awaitable<void> GsiListener::close() {
    co_await asio::co_spawn(state_->strand, state_->close_and_drain(), asio::use_awaitable);
}

asio::awaitable<SourceRun> run_gsi_listener(EventHub& events, Cs2RoundTracker& rounds, GsiListenerOptions options) {
    GsiListener listener(co_await asio::this_coro::executor, events, rounds, std::move(options));
    const SourceRun run = co_await listener.run_window();
    // Waits for the connections still being served, because they hold references to the hub and
    // the tracker, which the caller may destroy after the return.
    co_await listener.close();
    co_return run;
}

std::span<const EventSource> Cs2Adapter::event_sources() const {
    // Static because the returned span only points to the array, which must outlive the call.
    static constexpr std::array<EventSource, 1> sources{EventSource::Gsi};
    return sources;
}

asio::awaitable<SourceRun> Cs2Adapter::run_source(GameContext& context, EventSource source, CombatDetector&) const {
    if (source != EventSource::Gsi) co_return SourceRun::Unavailable;
    // Made at the first window and kept, so later windows find the socket still open. It goes on
    // using the event hub and executor of the context it was made with.
    if (!listener_) {
        listener_ = std::make_unique<GsiListener>(context.services.runtime.io().get_executor(), context.services.events,
                                                  rounds_, options_);
    }
    co_return co_await listener_->run_window();
}

}  // namespace tarvio::game

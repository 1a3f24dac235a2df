#include "commands/adapters/cs2.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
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
#include "support/os_error.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds BIND_FAILURE_WAIT{5};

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
                                       std::shared_ptr<ConnectionSlots::Lease> lease,
                                       Cs2RoundTracker& rounds, EventHub& events,
                                       std::chrono::milliseconds deadline) {
    stream->expires_after(deadline);
    ReadPost post = co_await read_post(*stream);
    lease->serving();
    std::optional<DetectorEvent> event;
    if (post.outcome != ReadPost::too_slow) {
        const std::string_view answer = post.outcome == ReadPost::read ? GSI_ACCEPTANCE : GSI_REJECTION;
        // A failed write changes nothing.
        co_await asio::async_write(*stream, asio::buffer(answer.data(), answer.size()), use_tuple);
    }
    if (post.outcome == ReadPost::read) {
        Json parsed = Json::parse(post.body, nullptr, false);
        if (!parsed.is_discarded()) {
            try {
                event = rounds.apply(parsed);
            } catch (const Json::exception&) {
            }
        }
    }
    close_stream(*stream);
    if (event) emit_detector_event(events, std::move(*event));
}

// The connections being served, all on the listener's strand; the listener waits for every
// one of them before it yields.
struct Connections {
    explicit Connections(const asio::any_io_executor& strand)
        : slots(GSI_CONNECTION_LIMIT), all_done(strand, std::chrono::steady_clock::time_point::max()) {}
    ConnectionSlots slots;
    int running = 0;
    asio::steady_timer all_done;

    asio::awaitable<void> wait_all() {
        while (running > 0) co_await all_done.async_wait(use_tuple);
    }
};

// Starts serving the connection beside the others, or closes it when no slot is free.
void serve_beside(const std::shared_ptr<Connections>& connections, tcp::socket socket, Cs2RoundTracker& rounds,
                  EventHub& events, std::chrono::milliseconds deadline) {
    auto admitted = admit_stream(connections->slots, std::move(socket));
    if (!admitted) return;  // the connection is closed
    ++connections->running;
    asio::co_spawn(connections->all_done.get_executor(),
                   serve_connection(std::move(admitted->stream), std::move(admitted->lease), rounds, events, deadline),
                   [connections](std::exception_ptr) {
                       if (--connections->running == 0) connections->all_done.cancel();
                   });
}

// Waits for a connection until the deadline; nothing once it has passed.
asio::awaitable<std::optional<tcp::socket>> accept_until(tcp::acceptor& acceptor,
                                                        std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(acceptor.get_executor(), deadline);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
        auto outcome = co_await (acceptor.async_accept(use_tuple) || timer.async_wait(use_tuple));
        if (outcome.index() == 1) co_return std::nullopt;
        auto& [error, socket] = std::get<0>(outcome);
        if (!error) co_return std::move(socket);
    }
}

// A connection already waiting in the backlog, without waiting for one.
std::optional<tcp::socket> accept_waiting(tcp::acceptor& acceptor) {
    boost::system::error_code error;
    acceptor.non_blocking(true, error);
    if (error) return std::nullopt;
    tcp::socket socket = acceptor.accept(error);
    if (error) return std::nullopt;
    socket.non_blocking(false, error);
    return socket;
}

Result<void> open_listener(tcp::acceptor& acceptor, std::uint16_t port) {
    boost::system::error_code error;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(128, error);
    if (error) return fail(os_error_text(std::error_code(error.value(), std::system_category())));
    return {};
}

}  // namespace

std::optional<DetectorEvent> Cs2RoundTracker::apply(const Json& post) {
    std::lock_guard lock(mutex_);
    if (auto map = string_at(post, "/map/name")) state_.map = std::move(map);
    if (auto team = string_at(post, "/player/team")) state_.team = std::move(team);
    std::optional<std::string> phase = string_at(post, "/round/phase");
    if (!phase) return std::nullopt;
    if (!state_.in_round && *phase == "live") {
        state_.in_round = true;
        state_.round = next_round(post);
        return DetectorEvent::started(std::nullopt, state_.map);
    }
    if (state_.in_round && (*phase == "over" || *phase == "freezetime")) {
        state_.in_round = false;
        std::optional<std::int32_t> index = std::exchange(state_.round, std::nullopt);
        std::optional<std::string> outcome;
        std::optional<std::string> winner = string_at(post, "/round/win_team");
        if (winner && state_.team) outcome = equals_ignoring_ascii_case(*winner, *state_.team) ? "win" : "loss";
        return DetectorEvent::ended(std::nullopt, state_.map, std::move(outcome), index);
    }
    return std::nullopt;
}

Cs2RoundState Cs2RoundTracker::snapshot() {
    std::lock_guard lock(mutex_);
    return state_;
}

bool is_browser_field(std::string_view name) {
    const std::string lowered = lower_ascii(name);
    return lowered == "origin" || lowered.starts_with("sec-fetch-");
}

namespace {

// The listener's window, on its strand: the connections share their slots without locks.
asio::awaitable<SourceRun> listen_for_window(tcp::acceptor& acceptor, EventHub& events, Cs2RoundTracker& rounds,
                                             const GsiListenerOptions& options) {
    auto connections = std::make_shared<Connections>(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + options.window;
    while (std::optional<tcp::socket> socket = co_await accept_until(acceptor, deadline)) {
        serve_beside(connections, std::move(*socket), rounds, events, options.request_deadline);
    }
    // Connections that were already waiting when the window closed, but only a few, so a
    // flood cannot keep the supervisor here.
    for (int served = 0; served < options.served_after_window; ++served) {
        std::optional<tcp::socket> socket = accept_waiting(acceptor);
        if (!socket) break;
        serve_beside(connections, std::move(*socket), rounds, events, options.request_deadline);
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    co_await connections->wait_all();
    co_return SourceRun::Finished;
}

}  // namespace

asio::awaitable<SourceRun> run_gsi_listener(EventHub& events, Cs2RoundTracker& rounds, GsiListenerOptions options) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    tcp::acceptor acceptor(strand);
    if (Result<void> bound = open_listener(acceptor, options.port); !bound) {
        std::fprintf(stderr, "[ingest/cs2] cannot bind GSI listener on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(options.port), bound.error().c_str());
        asio::steady_timer wait(strand, BIND_FAILURE_WAIT);
        co_await wait.async_wait(use_tuple);
        co_return SourceRun::Unavailable;
    }
    if (options.on_bound) options.on_bound(acceptor.local_endpoint().port());
    co_return co_await asio::co_spawn(strand, listen_for_window(acceptor, events, rounds, options),
                                      asio::use_awaitable);
}

std::span<const EventSource> Cs2Adapter::event_sources() const {
    static constexpr std::array<EventSource, 1> sources{EventSource::Gsi};
    return sources;
}

asio::awaitable<SourceRun> Cs2Adapter::run_source(GameContext& context, EventSource source, CombatDetector&) const {
    if (source != EventSource::Gsi) co_return SourceRun::Unavailable;
    GsiListenerOptions options;
    options.port = port_;
    co_return co_await run_gsi_listener(context.services.events, rounds_, std::move(options));
}

}  // namespace tarvio::game

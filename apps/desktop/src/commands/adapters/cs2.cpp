#include "commands/adapters/cs2.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdio>
#include <limits>

#include "commands/act_watcher/segment_events.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view HEADER_END = "\r\n\r\n";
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

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Calls `visit(name, value)` for every header line that has a ":" (names and values trimmed).
template <class Visit>
void for_each_header_field(std::string_view header, Visit visit) {
    while (!header.empty()) {
        std::size_t line_end = header.find('\n');
        std::string_view line = header.substr(0, line_end);
        header = line_end == std::string_view::npos ? std::string_view() : header.substr(line_end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (visit(trim_unicode(line.substr(0, colon)), trim_unicode(line.substr(colon + 1)))) return;
    }
}

// Reads one request and answers its body. The header ends at the first CR LF CR LF; the body is
// the announced length, or less when the peer ends the connection early.
asio::awaitable<Result<std::string>> read_http_body(tcp::socket& socket) {
    std::string buffer;
    std::array<char, GSI_READ_CHUNK> chunk{};
    std::size_t header_size = 0;
    for (;;) {
        auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
        buffer.append(chunk.data(), count);
        std::size_t from = buffer.size() > count + 3 ? buffer.size() - count - 3 : 0;
        std::size_t end = buffer.find(HEADER_END, from);
        if (end != std::string::npos) {
            header_size = end + HEADER_END.size();
            break;
        }
        if (error) co_return fail("connection ended before the end of the header");
        if (buffer.size() > GSI_HEADER_LIMIT) co_return fail("header too large");
    }
    std::string_view header(buffer.data(), header_size);
    if (!is_valid_utf8(header)) co_return fail("header is not valid UTF-8");
    if (is_browser_request(header)) co_return fail("request from a browser");
    std::uint64_t length = announced_content_length(header);
    if (length > GSI_BODY_LIMIT) co_return fail("body too large");

    std::string body = buffer.substr(header_size);
    while (body.size() < length) {
        auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
        body.append(chunk.data(), count);
        if (error == asio::error::eof) break;
        if (error) co_return fail("read error in the body");
    }
    if (body.size() > length) body.resize(length);
    co_return body;
}

asio::awaitable<void> write_answer(tcp::socket& socket, std::string_view answer) {
    // A failed write changes nothing.
    co_await asio::async_write(socket, asio::buffer(answer.data(), answer.size()), use_tuple);
}

// Serves one connection: reads the request, answers, applies the post.
asio::awaitable<std::optional<DetectorEvent>> serve(tcp::socket& socket, Cs2RoundTracker& rounds) {
    Result<std::string> body = co_await read_http_body(socket);
    if (!body) {
        co_await write_answer(socket, GSI_REJECTION);
        co_return std::nullopt;
    }
    co_await write_answer(socket, GSI_ACCEPTANCE);
    Json post = Json::parse(*body, nullptr, false);
    if (post.is_discarded()) co_return std::nullopt;
    try {
        co_return rounds.apply(post);
    } catch (const Json::exception&) {
        co_return std::nullopt;
    }
}

// Serves one connection within its deadline; a client that is too slow is simply closed.
asio::awaitable<void> serve_with_deadline(tcp::socket socket, Cs2RoundTracker& rounds, EventHub& events,
                                          std::chrono::milliseconds deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    std::variant<std::optional<DetectorEvent>, std::monostate> outcome =
        co_await (serve(socket, rounds) || timer.async_wait(asio::use_awaitable));
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (outcome.index() == 0) {
        if (auto& event = std::get<0>(outcome)) emit_detector_event(events, std::move(*event));
    }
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

std::uint64_t announced_content_length(std::string_view header) {
    std::optional<std::uint64_t> length;
    for_each_header_field(header, [&](const std::string& name, const std::string& value) {
        if (lower_ascii(name) != "content-length") return false;
        length = read_unsigned(value);
        return length.has_value();
    });
    return length.value_or(0);
}

bool is_browser_request(std::string_view header) {
    bool browser = false;
    for_each_header_field(header, [&](const std::string& name, const std::string&) {
        std::string lowered = lower_ascii(name);
        browser = lowered == "origin" || lowered.starts_with("sec-fetch-");
        return browser;
    });
    return browser;
}

asio::awaitable<SourceRun> run_gsi_listener(EventHub& events, Cs2RoundTracker& rounds, GsiListenerOptions options) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    if (Result<void> bound = open_listener(acceptor, options.port); !bound) {
        std::fprintf(stderr, "[ingest/cs2] cannot bind GSI listener on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(options.port), bound.error().c_str());
        asio::steady_timer wait(executor, BIND_FAILURE_WAIT);
        co_await wait.async_wait(use_tuple);
        co_return SourceRun::Unavailable;
    }
    if (options.on_bound) options.on_bound(acceptor.local_endpoint().port());

    const auto deadline = std::chrono::steady_clock::now() + options.window;
    while (std::optional<tcp::socket> socket = co_await accept_until(acceptor, deadline)) {
        co_await serve_with_deadline(std::move(*socket), rounds, events, options.request_deadline);
    }
    // Connections that were already waiting when the window closed, but only a few, so a
    // flood cannot keep the supervisor here.
    for (int served = 0; served < options.served_after_window; ++served) {
        std::optional<tcp::socket> socket = accept_waiting(acceptor);
        if (!socket) break;
        co_await serve_with_deadline(std::move(*socket), rounds, events, options.request_deadline);
    }
    co_return SourceRun::Finished;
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

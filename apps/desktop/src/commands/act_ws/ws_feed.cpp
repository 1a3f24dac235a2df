/*
 * Turns a WebSocket address into a live stream of log lines for the fight detector. A run takes
 * the address from the settings, parses it, then resolves, connects and shakes hands under one
 * deadline. Once connected, the log file is caught up first and the subscription sent second; then
 * two loops share the detector, one reading messages and one ticking it. When one loop ends the
 * other is cancelled, and the last line fed is handed over to the file tail. The source may then
 * wait before it reports how the session went.
 */
#include "commands/act_ws/ws_feed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdio>
#include <tuple>

#include "commands/act_watcher/file_tail.hpp"
#include "commands/sources/segment_events.hpp"
#include "support/json.hpp"
#include "support/local_sockets.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Errors come back as the first element of a tuple instead of being thrown, so each awaited call
// below is unpacked and checked on the spot.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct UrlParts {
    std::string_view scheme;
    std::string_view authority;  // user information included
    std::string_view rest;       // from the first "/", "?" or "#"
};

std::optional<UrlParts> split_url(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    std::string_view after = url.substr(scheme_end + 3);
    std::size_t authority_end = after.find_first_of("/?#");
    if (authority_end == std::string_view::npos) authority_end = after.size();
    return UrlParts{url.substr(0, scheme_end), after.substr(0, authority_end), after.substr(authority_end)};
}

std::string message_of(const boost::system::error_code& error) { return error.message(); }

// Ends the TCP connection without a WebSocket close handshake, so it never waits for the peer.
// Errors are dropped because the socket may already be closed or never have connected.
void close_quietly(websocket::stream<beast::tcp_stream>& ws) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
}

// The deadline is fixed once at the start and every stage uses what is left of it, so a slow
// lookup shortens the time for connecting and for the handshake.
asio::awaitable<Result<void>> connect(websocket::stream<beast::tcp_stream>& ws, const WsEndpoint& endpoint,
                                      std::chrono::milliseconds limit) {
    auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + limit;

    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor, deadline);
    // The lookup is raced against a timer, since the stream's own deadline covers only socket
    // operations. Index 1 means that the timer finished first.
    auto resolved = co_await (resolver.async_resolve(endpoint.host, endpoint.port, use_tuple) ||
                              timer.async_wait(use_tuple));
    if (resolved.index() == 1) co_return fail(message_of(beast::error::timeout));
    auto& [resolve_error, results] = std::get<0>(resolved);
    if (resolve_error) co_return fail(message_of(resolve_error));

    beast::tcp_stream& layer = beast::get_lowest_layer(ws);
    layer.expires_at(deadline);
    // Each address in turn, on a socket of our own opening that closes at exec.
    boost::system::error_code connect_error = asio::error::not_found;
    for (const auto& entry : results) {
        boost::system::error_code ignored;
        // The socket may still be open from the address tried before, perhaps for another protocol
        // (IPv4 after IPv6), so it is closed before a new one is opened.
        layer.socket().close(ignored);
        if ((connect_error = open_socket(layer.socket(), entry.endpoint().protocol()))) continue;
        std::tie(connect_error) = co_await layer.async_connect(entry.endpoint(), use_tuple);
        // A timeout ends the search as success does: the deadline is shared, so no time is left
        // for the next address. Other errors go on to it, and the last error is the one reported.
        if (!connect_error || connect_error == beast::error::timeout) break;
    }
    if (connect_error) co_return fail(message_of(connect_error));

    // The stream's own timer takes over for the handshake; afterwards there is no idle limit.
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    auto left = deadline - std::chrono::steady_clock::now();
    // The time left can be zero or negative by now, so it is raised to at least 1 ms. With a limit
    // of 10 s and 9.4 s spent, the handshake gets 600 ms.
    timeouts.handshake_timeout = std::max<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(1));
    // A quiet log sends nothing for long stretches, and an idle limit would end a healthy session.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    auto [handshake_error] = co_await ws.async_handshake(endpoint.host_header, endpoint.target, use_tuple);
    if (handshake_error) co_return fail(message_of(handshake_error));
    co_return Result<void>{};
}

void send_detector_event(EventHub& events, std::optional<DetectorEvent> event) {
    if (event) emit_detector_event(events, std::move(*event));
}

// Ticks the detector on a fixed schedule; missed ticks come at once. Runs until cancelled.
asio::awaitable<void> tick_loop(EventHub& events, CombatDetector& detector, std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The first tick is due at once. Later ones are counted from the schedule, not from when the
    // last tick ran: with a 750 ms period and a loop held up until 1600 ms, the ticks due at 750
    // and 1500 run back to back.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(next);
        auto [error] = co_await timer.async_wait(use_tuple);
        // The wait fails when the timer is cancelled, which is how this loop ends once the read
        // loop is done.
        if (error) co_return;
        send_detector_event(events, detector.tick(now_ms()));
        next += period;
    }
}

// Feeds the lines of the feed's messages to the detector; `last_line` is the last one fed.
asio::awaitable<Result<void>> read_loop(websocket::stream<beast::tcp_stream>& ws, EventHub& events,
                                        CombatDetector& detector, std::optional<std::string>& last_line) {
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [error, count] = co_await ws.async_read(buffer, use_tuple);
        // A close by the peer and a plain end of the stream both count as a normal end; other
        // errors make the session a failed one.
        if (error == websocket::error::closed || error == asio::error::eof) co_return Result<void>{};
        if (error) co_return fail("recv: " + message_of(error));
        if (!ws.got_text()) continue;
        std::optional<std::string> line = log_line_from_json(beast::buffers_to_string(buffer.data()));
        if (!line) continue;
        send_detector_event(events, detector.feed_line(*line, now_ms()));
        // Noted only after the detector has had the line, so the handover to the file tail never
        // names a line that was not fed.
        last_line = std::move(line);
    }
}

}  // namespace

std::string effective_ws_url(SettingsState& settings) {
    std::optional<std::string> url = settings.snapshot().act_ws_url;
    // Trimming only decides whether the setting is blank; the address itself is returned as it was
    // written.
    if (url && !trim_unicode(*url).empty()) return *url;
    return std::string(DEFAULT_WS_URL);
}

std::optional<std::string> log_line_from_json(std::string_view message) {
    // Parsing without exceptions: malformed text gives a discarded value, which is passed over
    // like any message of another type.
    Json value = Json::parse(message, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto type = value.find("type");
    if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>() != "LogLine") {
        return std::nullopt;
    }
    if (auto raw = value.find("rawLine"); raw != value.end() && raw->is_string()) {
        std::string line = raw->get<std::string>();
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // A "rawLine" of nothing but line ends drops the message; "line" is read only when
        // "rawLine" is missing or not a string.
        if (line.empty()) return std::nullopt;
        return line;
    }
    auto fields = value.find("line");
    if (fields == value.end() || !fields->is_array() || fields->empty()) return std::nullopt;
    std::string line;
    bool first = true;
    for (const Json& field : *fields) {
        if (!first) line += '|';
        first = false;
        // A field that is not a string stays as an empty place, so later fields keep their
        // position: ["00", 5, "x"] gives "00||x".
        if (field.is_string()) line += field.get_ref<const std::string&>();
    }
    return line;
}

Result<WsEndpoint> parse_ws_url(std::string_view url) {
    std::optional<UrlParts> parts = split_url(url);
    if (!parts) return fail("URL error: not an absolute ws:// address");
    std::string scheme = lower_ascii(parts->scheme);
    if (scheme == "wss") return fail("URL error: TLS (wss) is not supported");
    if (scheme != "ws") return fail("URL error: URL scheme not supported");

    std::string_view authority = parts->authority;
    // Cut at the last "@", so one inside the user information does not end up in the host.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    WsEndpoint endpoint;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("URL error: invalid IPv6 address");
        // The brackets stay in this view for the Host header and are cut only from the name to
        // resolve: "[::1]:81" gives host "::1", port "81" and header "[::1]:81".
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("URL error: invalid port");
            port = after.substr(1);
        }
        endpoint.host = std::string(host.substr(1, host.size() - 2));
    } else {
        if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        endpoint.host = std::string(host);
    }
    if (endpoint.host.empty()) return fail("URL error: empty host");
    // A colon with nothing after it, as in "host:", counts as no port and gets the default below.
    if (!port.empty()) {
        unsigned long number = 0;
        for (char c : port) {
            // The range is tested before each further digit, so the number never passes 655359
            // however long the text is. The last digit is covered by the test after the loop:
            // "70000" leaves the loop as 70000 and is refused there.
            if (c < '0' || c > '9' || number > 65535) return fail("URL error: invalid port number");
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        if (number > 65535) return fail("URL error: invalid port number");
        // Written back from the number, so leading zeros vanish: "0081" becomes "81" in both the
        // port and the header.
        endpoint.port = std::to_string(number);
        endpoint.host_header = std::string(host) + ":" + endpoint.port;
    } else {
        endpoint.port = "80";
        endpoint.host_header = std::string(host);
    }
    // The fragment is not part of a request and is cut off. A missing path becomes "/", so "?x=1"
    // gives "/?x=1" and an empty rest gives "/".
    std::string_view target = parts->rest.substr(0, parts->rest.find('#'));
    endpoint.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
    return endpoint;
}

std::string masked_ws_url(std::string_view url) {
    std::optional<UrlParts> parts = split_url(url);
    if (!parts) return std::string(url);
    std::size_t at = parts->authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(parts->scheme) + "://***@" + std::string(parts->authority.substr(at + 1)) +
           std::string(parts->rest);
}

asio::awaitable<Result<void>> run_session(GameContext& context, std::string url, CombatDetector& detector,
                                          WsSessionOptions options) {
    const std::string shown = masked_ws_url(url);
    Result<WsEndpoint> endpoint = parse_ws_url(url);
    if (!endpoint) co_return fail("connect " + shown + ": " + endpoint.error());

    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    Result<void> connected = co_await connect(ws, *endpoint, options.connect_limit);
    if (!connected) {
        close_quietly(ws);
        co_return fail("connect " + shown + ": " + connected.error());
    }

    // The feed sends only what is written from now on: first what the log file gained since
    // the tail last read it, so no line between the two sources is lost.
    catch_up_before_feed(context, detector);
    ws.text(true);
    auto [write_error, written] = co_await ws.async_write(asio::buffer(WS_SUBSCRIBE.data(), WS_SUBSCRIBE.size()),
                                                          use_tuple);
    if (write_error) {
        close_quietly(ws);
        co_return fail("subscribe: " + message_of(write_error));
    }

    context.act.set(ActSourceKind::Websocket, true);
    EventHub& events = context.services.events;
    // Lives in this frame rather than in the read loop, so it is still there for the handover
    // after that loop has ended or been cancelled.
    std::optional<std::string> last_line;
    // The first loop to finish cancels the other. Index 1 is the read loop, whose result becomes
    // the session's; the tick loop has no result of its own.
    auto ended = co_await (tick_loop(events, detector, options.tick_period) ||
                           read_loop(ws, events, detector, last_line));
    context.act.set(ActSourceKind::Websocket, false);
    // The file tail takes over where the feed stopped, never before it.
    note_feed_stopped(context, last_line);
    close_quietly(ws);
    if (ended.index() == 1) co_return std::move(std::get<1>(ended));
    co_return Result<void>{};
}

asio::awaitable<SourceRun> run_websocket_source(GameContext& context, CombatDetector& detector,
                                                WsSourceOptions options) {
    const std::string url = effective_ws_url(context.settings);
    // Shown as the active source while still connecting, with the connection reported as down
    // until the subscription is sent.
    context.act.set(ActSourceKind::Websocket, false);
    Result<void> session = co_await run_session(context, url, detector, options.session);
    if (!session) {
        double seconds = std::chrono::duration<double>(options.wait_after_session).count();
        std::fprintf(stderr, "[ingest/ffxiv] websocket unavailable (%s); retrying in %gs\n", session.error().c_str(),
                     seconds);
    }
    // A session that ended well is always followed by the wait, so a peer that closes at once is
    // not reconnected in a tight loop. After an error the option decides.
    if (session || options.wait_after_failure) {
        asio::steady_timer wait(co_await asio::this_coro::executor, options.wait_after_session);
        co_await wait.async_wait(use_tuple);
    }
    co_return session ? SourceRun::Finished : SourceRun::Unavailable;
}

}  // namespace tarvio::game

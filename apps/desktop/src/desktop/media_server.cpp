#include "desktop/media_server.hpp"

#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commands/record/page_files.hpp"
#include "support/admitted_stream.hpp"
#include "support/hex.hpp"
#include "support/local_sockets.hpp"
#include "support/raw_file.hpp"
#include "support/text.hpp"

namespace tarvio::desktop {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint32_t MAX_HEAD_BYTES = 16 * 1024;
constexpr std::size_t MAX_CONNECTIONS = 32;
constexpr int MAX_REQUESTS_PER_CONNECTION = 10000;
// For the wait and the whole head of each request; a client that trickles its header is cut.
constexpr std::chrono::seconds HEAD_TIMEOUT{15};
// For each wait until the peer takes more of an answer.
constexpr std::chrono::seconds SEND_TIMEOUT{30};
// A connection whose peer has taken nothing for this long gives its slot to a new one when
// every slot is taken.
constexpr std::chrono::seconds STALL_LIMIT{3};
// A connection that waits for its request head keeps its slot at least this long, so a request
// whose head is being read is not dropped for a newer connection.
constexpr std::chrono::seconds HEAD_GRACE{1};
// Connections accepted that hold no slot yet. A connection asks for a slot only once its peer
// has sent something: a flood of connections that send nothing never takes a slot from the page.
// Beyond this many, the oldest that has sent nothing is closed (the oldest of all when each has).
constexpr std::size_t MAX_WAITING = 256;
// How often a new connection that waits for a slot looks again, besides when a stalled or
// waiting connection's slot may be taken.
constexpr std::chrono::milliseconds SLOT_RECHECK{250};
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::empty_body>;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<std::string_view> field(const Request& request, http::field name) {
    auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode_bytes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::string media_type_for(const fs::path& path) {
    static const std::map<std::string, std::string> types = {
        {".mp4", "video/mp4"},       {".m4v", "video/mp4"},       {".mkv", "video/x-matroska"}, {".webm", "video/webm"},
        {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"}, {".m4a", "audio/mp4"},        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},       {".opus", "audio/ogg"},      {".wav", "audio/wav"},
    };
    auto it = types.find(lower_ascii(path.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string status_head(int status, const char* reason, std::string_view extra, bool keep_alive, std::uint64_t length) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += extra;
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    return head + "\r\n";
}

// A connection being served: its stream and the slot it holds, which learns when the peer
// takes nothing.
struct Connection {
    beast::tcp_stream& stream;
    ConnectionSlots::Lease& lease;
};

// Writes all bytes, each wait for the peer bounded.
asio::awaitable<bool> send_all(Connection& peer, std::string_view bytes) {
    peer.stream.expires_after(SEND_TIMEOUT);
    peer.lease.stalled(std::chrono::steady_clock::now());
    auto [error, written] = co_await asio::async_write(peer.stream, asio::buffer(bytes.data(), bytes.size()),
                                                       use_tuple);
    peer.lease.serving();
    peer.stream.expires_never();
    co_return !error;
}

// An answer without a body; whether the connection stays open.
asio::awaitable<bool> refuse(Connection& peer, int status, const char* reason, bool keep_alive) {
    co_await send_all(peer, status_head(status, reason, "", keep_alive, 0));
    co_return keep_alive;
}

// The file's bytes by sendfile on the non-blocking socket, waiting for room between calls.
// While it waits, the slot counts as stalled from the last byte the peer took.
asio::awaitable<bool> send_file_range(Connection& peer, int file_fd, std::uint64_t first, std::uint64_t length) {
    tcp::socket& socket = peer.stream.socket();
    boost::system::error_code error;
    socket.native_non_blocking(true, error);
    if (error) co_return false;
    asio::steady_timer stall(socket.get_executor());
    off_t offset = static_cast<off_t>(first);
    auto last_progress = std::chrono::steady_clock::now();
    while (length > 0) {
        size_t chunk = length > (1u << 20) ? (1u << 20) : static_cast<size_t>(length);
        ssize_t n = ::sendfile(socket.native_handle(), file_fd, &offset, chunk);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) co_return false;
        stall.expires_after(SEND_TIMEOUT);
        peer.lease.stalled(last_progress);
        auto waited = co_await (socket.async_wait(tcp::socket::wait_write, use_tuple) || stall.async_wait(use_tuple));
        peer.lease.serving();
        if (waited.index() == 1 || std::get<0>(waited) != std::tuple<boost::system::error_code>{}) co_return false;
    }
    co_return true;
}

}  // namespace

struct MediaServer::Shared {
    FileRule rule;
    std::string allowed_origin;
    std::string token;
    std::chrono::milliseconds offer_lifetime{};
    int port = 0;
    bool started = false;
    bool stopped = false;

    struct Offer {
        RawFile file;
        std::chrono::steady_clock::time_point expires;
    };
    std::mutex offers_mutex;
    std::map<std::string, Offer> offers;  // one-time id -> bytes waiting for the page

    ConnectionSlots slots{MAX_CONNECTIONS, STALL_LIMIT, HEAD_GRACE};
    // By the order they came in.
    std::map<std::uint64_t, std::weak_ptr<beast::tcp_stream>> waiting;
    std::uint64_t next_waiting = 0;
    std::thread thread;
    // Last, so it goes first: the connections it still holds find the members above alive.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer expiry{io};

    std::optional<RawFile> claim(std::string_view id);
    // Drops the expired offers and waits for the next one to expire.
    void drop_expired_offers();
    asio::awaitable<void> accept_loop();
    // Closes a waiting connection when there is no room for another.
    void make_room_to_wait();
    // Waits for the peer's first bytes, then for a slot, then serves the connection.
    asio::awaitable<void> serve_once_sent(std::shared_ptr<beast::tcp_stream> stream, std::uint64_t waiting_id);
    // The connection with a slot: at once when one is free or can be taken, or once one is;
    // none when none comes within the head limit.
    asio::awaitable<std::optional<AdmittedStream>> admit_when_free(std::shared_ptr<beast::tcp_stream> stream);
    asio::awaitable<void> serve_connection(std::shared_ptr<beast::tcp_stream> stream,
                                           std::shared_ptr<ConnectionSlots::Lease> lease);
    // False when the connection must close after this request.
    asio::awaitable<bool> answer(Connection& peer, const Request& request, bool has_body);
    // A file the rule admits, whole or one byte range of it.
    asio::awaitable<bool> answer_file(Connection& peer, const Request& request, const fs::path& path, bool keep_alive);
    asio::awaitable<bool> answer_offer(Connection& peer, const Request& request, std::string_view id, bool keep_alive);
};

std::optional<RawFile> MediaServer::Shared::claim(std::string_view id) {
    std::lock_guard lock(offers_mutex);
    auto it = offers.find(std::string(id));
    if (it == offers.end() || it->second.expires <= std::chrono::steady_clock::now()) return std::nullopt;
    RawFile file = std::move(it->second.file);
    offers.erase(it);
    return file;
}

void MediaServer::Shared::drop_expired_offers() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    {
        std::lock_guard lock(offers_mutex);
        std::erase_if(offers, [now](const auto& entry) { return entry.second.expires <= now; });
        for (const auto& [id, offer] : offers) next = next ? std::min(*next, offer.expires) : offer.expires;
    }
    if (!next) return;
    expiry.expires_at(*next);
    expiry.async_wait([this](boost::system::error_code error) {
        if (!error) drop_expired_offers();
    });
}

// The page's raw-bytes answers: served once, whole, to the app origin only.
asio::awaitable<bool> MediaServer::Shared::answer_offer(Connection& peer, const Request& request, std::string_view id,
                                                        bool keep_alive) {
    auto origin = field(request, http::field::origin);
    if (!origin || *origin != allowed_origin) {
        co_await send_all(peer, status_head(403, "Forbidden", "", keep_alive, 0));
        co_return keep_alive;
    }
    const std::string cors = "Access-Control-Allow-Origin: " + allowed_origin + "\r\nVary: Origin\r\n";
    if (request.method_string() == "OPTIONS") {
        co_await send_all(
            peer, status_head(204, "No Content", cors + "Access-Control-Allow-Methods: GET\r\n", keep_alive, 0));
        co_return keep_alive;
    }
    auto file = request.method_string() == "GET" ? claim(id) : std::nullopt;
    if (!file) {
        co_await send_all(peer, status_head(404, "Not Found", cors, keep_alive, 0));
        co_return keep_alive;
    }
    const std::string head = status_head(200, "OK", cors + "Content-Type: application/octet-stream\r\n", keep_alive,
                                         file->size);
    if (!co_await send_all(peer, head)) co_return false;
    if (file->size > 0 && !co_await send_file_range(peer, file->fd.get(), 0, file->size)) co_return false;
    co_return keep_alive;
}

RangeOutcome parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range) {
    header = trim(header);
    if (header.size() < 6 || !equals_ignoring_ascii_case(header.substr(0, 6), "bytes=")) return RangeOutcome::whole;
    std::string_view spec = trim(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return RangeOutcome::whole;  // several ranges: send it all
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::whole;
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    // Digits only; a number past 64 bits reads as the largest one, beyond any file's end.
    auto number = [](std::string_view text, std::uint64_t& value) {
        if (text.empty()) return false;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (end != text.data() + text.size()) return false;
        if (ec == std::errc::result_out_of_range) value = std::numeric_limits<std::uint64_t>::max();
        return ec == std::errc() || ec == std::errc::result_out_of_range;
    };
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {  // the last N bytes
        if (!number(b, last)) return RangeOutcome::whole;
        if (last == 0 || size == 0) return RangeOutcome::unsatisfiable;
        range = {size - std::min(last, size), size - 1};
        return RangeOutcome::partial;
    }
    if (!number(a, first)) return RangeOutcome::whole;
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (!number(b, last) || last < first) {
        return RangeOutcome::whole;
    }
    if (first >= size) return RangeOutcome::unsatisfiable;
    range = {first, std::min(last, size - 1)};
    return RangeOutcome::partial;
}

std::string percent_encode_component(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

MediaServer::MediaServer(FileRule rule, std::string allowed_origin, std::chrono::milliseconds offer_lifetime)
    : shared_(std::make_shared<Shared>()) {
    shared_->rule = std::move(rule);
    shared_->offer_lifetime = offer_lifetime;
    shared_->allowed_origin = std::move(allowed_origin);
    shared_->token = random_hex(24);
}

MediaServer::~MediaServer() { stop(); }

Result<void> MediaServer::start() {
    if (auto error = listen_on_loopback(shared_->acceptor, 0, asio::socket_base::max_listen_connections))
        return fail("media server: " + error.message());
    shared_->port = shared_->acceptor.local_endpoint().port();
    shared_->started = true;
    asio::co_spawn(shared_->io, shared_->accept_loop(), asio::detached);
    shared_->thread = std::thread([shared = shared_.get()] { shared->io.run(); });
    return {};
}

void MediaServer::stop() {
    if (!shared_ || !shared_->started || std::exchange(shared_->stopped, true)) return;
    shared_->io.stop();
    if (shared_->thread.joinable()) shared_->thread.join();
}

std::string MediaServer::offer_once(RawFile file) {
    const std::string id = random_hex(16);
    {
        std::lock_guard lock(shared_->offers_mutex);
        shared_->offers.emplace(
            id, Shared::Offer{std::move(file), std::chrono::steady_clock::now() + shared_->offer_lifetime});
    }
    asio::post(shared_->io, [shared = shared_.get()] { shared->drop_expired_offers(); });
    return url_prefix() + "__once/" + id;
}

int MediaServer::port() const { return shared_->port; }
const std::string& MediaServer::token() const { return shared_->token; }

std::string MediaServer::url_prefix() const {
    return "http://127.0.0.1:" + std::to_string(shared_->port) + "/" + shared_->token + "/";
}

std::string MediaServer::url_for(const fs::path& path) const {
    return url_prefix() + percent_encode_component(path.string());
}

asio::awaitable<void> MediaServer::Shared::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await accept_connection(acceptor);
        if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (error) {
            // Passed over; one that fails again at once (no descriptors left) must not spin.
            asio::steady_timer pause(io, SLOT_RECHECK);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        make_room_to_wait();
        const std::uint64_t id = next_waiting++;
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        waiting.emplace(id, stream);
        asio::co_spawn(io, serve_once_sent(std::move(stream), id), asio::detached);
        // The connections already waiting see their first bytes before the next one comes in.
        co_await asio::post(io, use_tuple);
    }
}

void MediaServer::Shared::make_room_to_wait() {
    if (waiting.size() < MAX_WAITING) return;
    auto has_sent = [](const std::shared_ptr<beast::tcp_stream>& stream) {
        int unread = 0;
        return ::ioctl(stream->socket().native_handle(), FIONREAD, &unread) == 0 && unread > 0;
    };
    auto dropped = waiting.begin();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        auto stream = it->second.lock();
        if (!stream || !has_sent(stream)) {
            dropped = it;
            break;
        }
    }
    if (auto stream = dropped->second.lock()) stream->close();
    waiting.erase(dropped);
}

asio::awaitable<void> MediaServer::Shared::serve_once_sent(std::shared_ptr<beast::tcp_stream> stream,
                                                           std::uint64_t waiting_id) {
    asio::steady_timer limit(io, HEAD_TIMEOUT);
    auto sent = co_await (stream->socket().async_wait(tcp::socket::wait_read, use_tuple) ||
                          limit.async_wait(use_tuple));
    const bool readable = sent.index() == 0 && std::get<0>(sent) == std::tuple<boost::system::error_code>{};
    std::optional<AdmittedStream> admitted;
    if (readable && stream->socket().is_open()) admitted = co_await admit_when_free(stream);
    waiting.erase(waiting_id);
    if (!admitted) {
        close_stream(*stream);  // nothing came, or every slot stayed busy answering
        co_return;
    }
    co_await serve_connection(std::move(admitted->stream), std::move(admitted->lease));
}

asio::awaitable<std::optional<AdmittedStream>> MediaServer::Shared::admit_when_free(
    std::shared_ptr<beast::tcp_stream> stream) {
    const auto give_up = std::chrono::steady_clock::now() + HEAD_TIMEOUT;
    asio::steady_timer again(io);
    for (;;) {
        if (auto lease = lease_slot(slots, stream)) co_return AdmittedStream{std::move(stream), std::move(lease)};
        const auto now = std::chrono::steady_clock::now();
        if (now >= give_up || !acceptor.is_open() || !stream->socket().is_open()) co_return std::nullopt;
        auto next = std::min(give_up, now + SLOT_RECHECK);
        if (auto release = slots.next_release()) next = std::min(next, std::max(*release, now));
        again.expires_at(next);
        co_await again.async_wait(use_tuple);
    }
}

asio::awaitable<void> MediaServer::Shared::serve_connection(std::shared_ptr<beast::tcp_stream> stream,
                                                            std::shared_ptr<ConnectionSlots::Lease> lease) {
    Connection peer{*stream, *lease};
    beast::flat_buffer buffer;
    for (int served = 0; served < MAX_REQUESTS_PER_CONNECTION; ++served) {
        lease->waiting_for_head();
        stream->expires_after(HEAD_TIMEOUT);
        http::request_parser<http::empty_body> parser;
        parser.header_limit(MAX_HEAD_BYTES);
        auto [error, read] = co_await http::async_read_header(*stream, buffer, parser, use_tuple);
        stream->expires_never();
        lease->serving();
        if (error == http::error::header_limit) {
            co_await send_all(peer, status_head(431, "Request Header Fields Too Large", "", false, 0));
            break;
        }
        if (error && error.category() == beast::http::make_error_code(http::error::end_of_stream).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message) {
            co_await send_all(peer, status_head(400, "Bad Request", "", false, 0));
            break;
        }
        if (error) break;  // closed, cut, idle past the limit or dropped for another
        const Request& request = parser.get();
        // A length given twice leaves the end of the body unclear.
        if (request.count(http::field::content_length) > 1) {
            co_await send_all(peer, status_head(400, "Bad Request", "", false, 0));
            break;
        }
        const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
        if (!co_await answer(peer, request, has_body)) break;
    }
    close_stream(*stream);
}

asio::awaitable<bool> MediaServer::Shared::answer(Connection& peer, const Request& request, bool has_body) {
    // No request here has a body; the connection closes after one that carries one, so it is
    // never read as the next request.
    const bool keep_alive = request.keep_alive() && !has_body;
    const std::string_view whole_target(request.target().data(), request.target().size());
    {
        const std::string once = "/" + token + "/__once/";
        if (whole_target.size() > once.size() && secrets_equal(whole_target.substr(0, once.size()), once))
            co_return co_await answer_offer(peer, request, whole_target.substr(once.size()), keep_alive);
    }
    const std::string_view method(request.method_string().data(), request.method_string().size());
    if (method != "GET" && method != "HEAD") co_return co_await refuse(peer, 405, "Method Not Allowed", keep_alive);
    if (has_body) {
        co_await send_all(peer, status_head(400, "Bad Request", "", false, 0));
        co_return false;
    }
    // Pages of other origins never get the bytes, even if they learnt a URL.
    if (auto origin = field(request, http::field::origin); origin && *origin != allowed_origin)
        co_return co_await refuse(peer, 403, "Forbidden", keep_alive);
    if (auto site = field(request, http::field::sec_fetch_site); site && *site == "same-site")
        co_return co_await refuse(peer, 403, "Forbidden", keep_alive);

    std::string_view target = whole_target;
    if (size_t query = target.find_first_of("?#"); query != std::string_view::npos) target = target.substr(0, query);
    const std::string prefix = "/" + token + "/";
    if (target.size() <= prefix.size() || !secrets_equal(target.substr(0, prefix.size()), prefix))
        co_return co_await refuse(peer, 404, "Not Found", keep_alive);
    auto decoded = percent_decode_bytes(target.substr(prefix.size()));
    if (!decoded || decoded->empty() || decoded->front() != '/')
        co_return co_await refuse(peer, 404, "Not Found", keep_alive);
    std::error_code ec;
    const fs::path path = fs::canonical(fs::path(*decoded), ec);  // no "..", no symlink games
    if (ec || !rule(path)) co_return co_await refuse(peer, 404, "Not Found", keep_alive);

    co_return co_await answer_file(peer, request, path, keep_alive);
}

asio::awaitable<bool> MediaServer::Shared::answer_file(Connection& peer, const Request& request, const fs::path& path,
                                                       bool keep_alive) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        co_return co_await refuse(peer, 404, "Not Found", keep_alive);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::string extra = "Content-Type: " + media_type_for(path) + "\r\nAccept-Ranges: bytes\r\n";
    ByteRange range{0, size == 0 ? 0 : size - 1};
    RangeOutcome outcome = RangeOutcome::whole;
    if (auto range_header = field(request, http::field::range)) outcome = parse_byte_range(*range_header, size, range);
    if (outcome == RangeOutcome::unsatisfiable) {
        co_await send_all(peer,
                          status_head(416, "Range Not Satisfiable",
                                      "Accept-Ranges: bytes\r\nContent-Range: bytes */" + std::to_string(size) + "\r\n",
                                      keep_alive, 0));
        co_return keep_alive;
    }
    std::uint64_t length = size;
    int status = 200;
    const char* reason = "OK";
    if (outcome == RangeOutcome::partial) {
        status = 206;
        reason = "Partial Content";
        length = range.last - range.first + 1;
        extra += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                 std::to_string(size) + "\r\n";
    }
    if (!co_await send_all(peer, status_head(status, reason, extra, keep_alive, length))) co_return false;
    if (request.method_string() == "HEAD" || length == 0) co_return keep_alive;
    if (!co_await send_file_range(peer, file.get(), outcome == RangeOutcome::partial ? range.first : 0, length))
        co_return false;
    co_return keep_alive;
}

bool media_file_allowed(Core& core, const fs::path& path) {
    return record::page_may_play(path, core.recorder, core.services);
}

}  // namespace tarvio::desktop

/*
 * Serves local media files and one-time byte answers to the page over HTTP on the loopback
 * interface. start binds a port and launches the acceptor, which gives each connection a detached
 * thread that reads a head, parses it and answers, in a loop. The threads share one state block by
 * shared_ptr, so a connection may outlive the MediaServer. URLs carry a random token, followed by
 * an encoded absolute path that the file rule must allow, or by the id of an offer that one GET
 * can claim before it expires.
 */
#include "host/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/record/folders.hpp"
#include "support/raw_file.hpp"

namespace tarvio::host {
namespace fs = std::filesystem;

namespace {

// Counts the head without its closing blank line. The buffer can pass it by one read before the
// size is checked: 16384 + 4096 bytes.
constexpr size_t MAX_HEAD_BYTES = 16 * 1024;
constexpr int MAX_CONNECTIONS = 32;
constexpr int MAX_REQUESTS_PER_CONNECTION = 10000;
// This and the send limit apply to a single socket call, not to a whole request, so a long video
// may take far longer than 30 seconds to send.
constexpr int IDLE_TIMEOUT_SECS = 15;
constexpr int SEND_TIMEOUT_SECS = 30;

// Method, target and header values keep their case; code that compares a value without regard to
// case must lower it first.
struct Request {
    std::string method;
    std::string target;
    std::string version;
    std::map<std::string, std::string> headers;  // lower-case names
};

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char holds for bytes above 127 where
    // char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Expects the head without its final blank line. "GET /a HTTP/1.1" splits at the first two spaces
// into method, target and version. False makes the caller answer 400 and close.
bool parse_head(std::string_view head, Request& request) {
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    size_t s1 = line.find(' ');
    // A missing first space carries its npos over, so the one test below covers both.
    size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) return false;
    request.method = std::string(line.substr(0, s1));
    request.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    request.version = std::string(line.substr(s2 + 1));
    if (!request.version.starts_with("HTTP/1.")) return false;
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        // The last header has no line break of its own, since the caller cut the head before it.
        // The next position may then lie past the end, which stops the loop.
        if (end == std::string_view::npos) end = head.size();
        std::string_view header = head.substr(pos, end - pos);
        pos = end + 2;
        if (header.empty()) continue;
        size_t colon = header.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        // A second length (or a length beside chunks) leaves the body's end unclear.
        auto [at, added] = request.headers.try_emplace(lower(header.substr(0, colon)), trim(header.substr(colon + 1)));
        // For other repeated names the first value stands, as try_emplace does not overwrite.
        if (!added && (at->first == "content-length" || at->first == "transfer-encoding")) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%2F" into "/" (2 * 16 + 15 = 47) and leaves a plus sign as it is. One malformed escape
// voids the whole text.
std::optional<std::string> percent_decode_bytes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: for a text ending in "%4", i + 2 equals the size.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // A NUL would cut the path short where it is passed on as a C string.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::string media_type_for(const fs::path& path) {
    static const std::map<std::string, std::string> types = {
        {".mp4", "video/mp4"},  {".m4v", "video/mp4"},         {".mkv", "video/x-matroska"},
        {".webm", "video/webm"}, {".mov", "video/quicktime"},  {".avi", "video/x-msvideo"},
        {".m4a", "audio/mp4"},  {".mp3", "audio/mpeg"},        {".ogg", "audio/ogg"},
        {".opus", "audio/ogg"}, {".wav", "audio/wav"},
    };
    // Lowered first, so "CLIP.MKV" finds the .mkv entry.
    auto it = types.find(lower(path.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// send may take just part of the bytes, so the view shrinks until it is empty. MSG_NOSIGNAL makes
// a peer that hung up an ordinary error instead of a SIGPIPE. False also covers the send timeout.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool send_file_range(int socket_fd, int file_fd, std::uint64_t first, std::uint64_t length) {
    // sendfile advances this offset itself and leaves the descriptor's own position alone, so the
    // loop has only the length to count down.
    off_t offset = static_cast<off_t>(first);
    while (length > 0) {
        size_t chunk = length > (1u << 20) ? (1u << 20) : static_cast<size_t>(length);
        ssize_t n = ::sendfile(socket_fd, file_fd, &offset, chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the promised length. The Content-Length is already out
        // by then, so callers close the connection on false.
        if (n <= 0) return false;
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// sodium_memcmp needs equal lengths, hence the size test first; its running time does not tell
// where the bytes differ.
bool tokens_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// extra is either empty or whole header lines, each with its own line break. The caller sends the
// body, if there is one.
std::string status_head(int status, const char* reason, std::string_view extra, bool keep_alive,
                        std::uint64_t length) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += extra;
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    return head + "\r\n";
}

// Compares component by component, so /clips2/a is not under /clips, though the text begins alike.
// The root itself counts as under. Dots and links are not resolved here, so callers pass resolved
// paths.
bool is_under(const fs::path& path, const fs::path& root) {
    auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

}  // namespace

// Owned jointly by the MediaServer, the acceptor and the connection threads. offers is guarded by
// offers_mutex, and the two atomics need no lock. The rest is filled in before the acceptor
// starts; stop closes the descriptors after joining it.
struct MediaServer::Shared {
    FileRule rule;
    std::string allowed_origin;
    std::string token;
    int listen_fd = -1;
    // Carries one-byte notes to the acceptor: "o" for a new offer, while another byte ends its
    // loop.
    int wake_pipe[2] = {-1, -1};
    // Stays 0 until start has bound the socket, so URLs are of use only after that.
    int port = 0;
    std::atomic<int> connections{0};
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    struct Offer {
        RawFile file;
        // On the steady clock, so setting the system time neither shortens nor extends an offer.
        std::chrono::steady_clock::time_point expires;
    };
    std::chrono::milliseconds offer_lifetime{};
    std::mutex offers_mutex;
    std::map<std::string, Offer> offers;  // one-time id -> bytes waiting for the page

    std::optional<RawFile> claim(std::string_view id);
    // Drops the expired offers; the milliseconds until the next one expires (-1: none waits).
    int drop_expired_offers();
    void accept_loop(std::shared_ptr<Shared> self);
    void serve_connection(int fd);
    // False when the connection must close after this request.
    bool answer(int fd, const Request& request);
    bool answer_offer(int fd, const Request& request, std::string_view id, bool keep_alive);
};

// Finding and removing happen under one lock, so of two requests for the same id just one gets the
// file. The expiry is checked here too, as the acceptor may not have dropped the entry yet.
std::optional<RawFile> MediaServer::Shared::claim(std::string_view id) {
    std::lock_guard lock(offers_mutex);
    auto it = offers.find(std::string(id));
    if (it == offers.end() || it->second.expires <= std::chrono::steady_clock::now()) return std::nullopt;
    // Taken out before the erase, which destroys whatever the entry still holds.
    RawFile file = std::move(it->second.file);
    offers.erase(it);
    return file;
}

int MediaServer::Shared::drop_expired_offers() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(offers_mutex);
    std::erase_if(offers, [now](const auto& entry) { return entry.second.expires <= now; });
    if (offers.empty()) return -1;
    auto next = std::min_element(offers.begin(), offers.end(), [](const auto& a, const auto& b) {
        return a.second.expires < b.second.expires;
    });
    // Rounded up: with 0.4 ms left, a timeout of 0 would make poll return at once, over and over,
    // until the expiry had passed.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next->second.expires - now).count());
}

// The page's raw-bytes answers: served once, whole, to the app origin only.
bool MediaServer::Shared::answer_offer(int fd, const Request& request, std::string_view id, bool keep_alive) {
    // Stricter than for files: here a request without an Origin is refused too.
    auto origin = request.headers.find("origin");
    if (origin == request.headers.end() || origin->second != allowed_origin) {
        send_all(fd, status_head(403, "Forbidden", "", keep_alive, 0));
        return keep_alive;
    }
    const std::string cors = "Access-Control-Allow-Origin: " + allowed_origin + "\r\nVary: Origin\r\n";
    // A preflight does not claim the offer, so it is still there for the GET that follows.
    if (request.method == "OPTIONS") {
        send_all(fd, status_head(204, "No Content", cors + "Access-Control-Allow-Methods: GET\r\n", keep_alive, 0));
        return keep_alive;
    }
    // Other methods leave the offer in place and get the same 404 as an unknown, used or expired
    // id.
    auto file = request.method == "GET" ? claim(id) : std::nullopt;
    if (!file) {
        send_all(fd, status_head(404, "Not Found", cors, keep_alive, 0));
        return keep_alive;
    }
    const std::string head = status_head(200, "OK", cors + "Content-Type: application/octet-stream\r\n", keep_alive, file->size);
    // The offer is already gone at this point; a send that fails does not put it back.
    if (!send_all(fd, head)) return false;
    if (file->size > 0 && !send_file_range(fd, file->fd.get(), 0, file->size)) return false;
    return keep_alive;
}

// Fills range only when the outcome is partial. A header it cannot read gives whole, since HTTP
// lets a server ignore Range. With size 1000, "bytes=0-499" gives 0 to 499, "bytes=900-" gives 900
// to 999, "bytes=-200" gives 800 to 999, and "bytes=1000-" is unsatisfiable.
RangeOutcome parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range) {
    header = trim(header);
    if (header.size() < 6 || lower(header.substr(0, 6)) != "bytes=") return RangeOutcome::whole;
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
        // from_chars leaves the value untouched on overflow, so the largest one is set by hand.
        if (ec == std::errc::result_out_of_range) value = std::numeric_limits<std::uint64_t>::max();
        return ec == std::errc() || ec == std::errc::result_out_of_range;
    };
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {  // the last N bytes
        if (!number(b, last)) return RangeOutcome::whole;
        // No bytes asked for, or none to give; for an empty file, size - 1 below would wrap
        // around.
        if (last == 0 || size == 0) return RangeOutcome::unsatisfiable;
        // Asking for the last 5000 bytes of 1000 gives them all, 0 to 999.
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
    // first is below size here, so size is at least 1. An end past the file is pulled back:
    // 900-5000 of 1000 bytes becomes 900 to 999.
    range = {first, std::min(last, size - 1)};
    return RangeOutcome::partial;
}

// Slashes are encoded as well, so a path becomes one URL segment: "/a b" turns into "%2Fa%20b".
// The kept characters are those of JavaScript's encodeURIComponent.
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
    unsigned char random[24];
    randombytes_buf(random, sizeof random);
    static const char* hex = "0123456789abcdef";
    // Two hex digits a byte: the token is 48 characters long and lasts as long as this object.
    for (unsigned char b : random) {
        shared_->token += hex[b >> 4];
        shared_->token += hex[b & 15];
    }
}

MediaServer::~MediaServer() { stop(); }

Result<void> MediaServer::start() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("media server socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // The pipe comes last in the chain, so a failure at any step leaves just the socket to close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 32) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(shared_->wake_pipe, O_CLOEXEC) != 0) {
        // Read before the close, which may change errno.
        std::string error = std::strerror(errno);
        ::close(fd);
        return fail("media server: " + error);
    }
    shared_->listen_fd = fd;
    shared_->port = ntohs(addr.sin_port);
    // Started after the descriptor and port are stored, so the acceptor can read them without a
    // lock. The lambda's copy of the pointer keeps the state alive while it runs.
    shared_->acceptor = std::thread([self = shared_] { self->accept_loop(self); });
    return {};
}

void MediaServer::stop() {
    // The exchange lets one call through, so the destructor may follow an explicit stop. The order
    // matters: flag, wake byte, join, then close, or the acceptor could poll a descriptor that is
    // already closed.
    if (!shared_ || shared_->stopping.exchange(true)) return;
    if (shared_->wake_pipe[1] >= 0) (void)!::write(shared_->wake_pipe[1], "x", 1);
    if (shared_->acceptor.joinable()) shared_->acceptor.join();
    if (shared_->listen_fd >= 0) ::close(shared_->listen_fd);
    for (int& fd : shared_->wake_pipe)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

// Takes over the file and returns its one-time URL. The id is 16 random bytes, written as 32 hex
// digits.
std::string MediaServer::offer_once(RawFile file) {
    static const char* hex = "0123456789abcdef";
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    std::string id;
    for (unsigned char b : random) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    {
        std::lock_guard lock(shared_->offers_mutex);
        shared_->offers.emplace(id, Shared::Offer{std::move(file), std::chrono::steady_clock::now() + shared_->offer_lifetime});
    }
    // The acceptor waits for the earliest expiry: tell it of this one.
    if (shared_->wake_pipe[1] >= 0) (void)!::write(shared_->wake_pipe[1], "o", 1);
    return url_prefix() + "__once/" + id;
}

int MediaServer::port() const { return shared_->port; }
const std::string& MediaServer::token() const { return shared_->token; }

std::string MediaServer::url_prefix() const {
    return "http://127.0.0.1:" + std::to_string(shared_->port) + "/" + shared_->token + "/";
}

// Nothing is checked here: the file rule is applied when the URL is requested. The path must be
// absolute, as answer refuses one that does not begin with a slash.
std::string MediaServer::url_for(const fs::path& path) const {
    return url_prefix() + percent_encode_component(path.string());
}

void MediaServer::Shared::accept_loop(std::shared_ptr<Shared> self) {
    while (!stopping) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        // The timeout runs to the earliest expiry, so the loop comes round to drop an offer on
        // time even when nobody connects; -1 waits without limit.
        if (::poll(fds, 2, drop_expired_offers()) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop wins over a connection that is waiting.
        if (fds[1].revents) {
            char note = 0;
            // After an "o" the loop goes round again, which works out the timeout anew with the
            // added offer.
            if (::read(wake_pipe[0], &note, 1) != 1 || note != 'o') return;
            continue;
        }
        // A plain timeout ends up here as well, with nothing to accept.
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // fetch_add returns the count before the addition: the 32nd connection sees 31 and is
        // served, the 33rd sees 32 and is closed without a reply.
        if (connections.fetch_add(1) >= MAX_CONNECTIONS) {
            connections.fetch_sub(1);
            ::close(fd);
            continue;
        }
        std::thread([self, fd] {
            self->serve_connection(fd);
            ::close(fd);
            // Lowered after the close, so the count does not fall below the number of sockets
            // still open.
            self->connections.fetch_sub(1);
        }).detach();
    }
}

void MediaServer::Shared::serve_connection(int fd) {
    timeval idle{IDLE_TIMEOUT_SECS, 0}, send_limit{SEND_TIMEOUT_SECS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    // Lives across requests: bytes that arrived behind one head are the start of the next.
    std::string buffer;
    // stopping is looked at between requests, so one being answered runs to its end.
    for (int served = 0; served < MAX_REQUESTS_PER_CONNECTION && !stopping; ++served) {
        size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > MAX_HEAD_BYTES) {
                send_all(fd, status_head(431, "Request Header Fields Too Large", "", false, 0));
                return;
            }
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // closed, or idle past the limit
            buffer.append(chunk, static_cast<size_t>(n));
        }
        // A head can arrive complete in the very read that takes it over the limit, which the test
        // inside the loop does not see.
        if (head_end > MAX_HEAD_BYTES) {
            send_all(fd, status_head(431, "Request Header Fields Too Large", "", false, 0));
            return;
        }
        Request request;
        bool parsed = parse_head(std::string_view(buffer).substr(0, head_end), request);
        // The 4 is the blank line's "\r\n\r\n". Request holds copies, so erasing the buffer does
        // not affect it.
        buffer.erase(0, head_end + 4);
        if (!parsed) {
            send_all(fd, status_head(400, "Bad Request", "", false, 0));
            return;
        }
        if (!answer(fd, request)) return;
    }
}

// The checks run in order: offers, method, body, origin, token, path, file. The result tells
// serve_connection whether to read another request.
bool MediaServer::Shared::answer(int fd, const Request& request) {
    auto header = [&](const char* name) -> const std::string* {
        auto it = request.headers.find(name);
        return it == request.headers.end() ? nullptr : &it->second;
    };
    const std::string* connection = header("connection");
    // HTTP/1.1 stays open unless the client says close; 1.0 closes unless it says keep-alive.
    bool keep_alive = request.version == "HTTP/1.1" ? !(connection && lower(*connection) == "close")
                                                    : (connection && lower(*connection) == "keep-alive");
    // No request here has a body; the connection closes after one that carries one, so it is
    // never read as the next request.
    const std::string* announced = header("content-length");
    if ((announced && *announced != "0") || header("transfer-encoding")) keep_alive = false;
    auto refuse = [&](int status, const char* reason) {
        send_all(fd, status_head(status, reason, "", keep_alive, 0));
        return keep_alive;
    };
    {
        std::string_view target = request.target;
        // Tried before the method check, because a preflight's OPTIONS would get a 405 there. As a
        // file path, "__once/" would fail for want of a leading slash.
        const std::string once = "/" + token + "/__once/";
        if (target.size() > once.size() && tokens_equal(target.substr(0, once.size()), once))
            return answer_offer(fd, request, target.substr(once.size()), keep_alive);
    }
    if (request.method != "GET" && request.method != "HEAD") return refuse(405, "Method Not Allowed");
    if (announced && *announced != "0") {
        send_all(fd, status_head(400, "Bad Request", "", false, 0));
        return false;
    }
    if (header("transfer-encoding")) {
        send_all(fd, status_head(400, "Bad Request", "", false, 0));
        return false;
    }
    // Pages of other origins never get the bytes, even if they learnt a URL.
    if (const std::string* origin = header("origin"); origin && *origin != allowed_origin)
        return refuse(403, "Forbidden");
    // A site ignores the port, so a page of another server on this machine counts as same-site,
    // and its media elements may send no Origin for the test above to compare.
    if (const std::string* site = header("sec-fetch-site"); site && *site == "same-site") return refuse(403, "Forbidden");

    std::string_view target = request.target;
    // url_for writes these two marks as %3F and %23, so a bare one cannot belong to a file name.
    if (size_t query = target.find_first_of("?#"); query != std::string_view::npos) target = target.substr(0, query);
    const std::string prefix = "/" + token + "/";
    if (target.size() <= prefix.size() || !tokens_equal(target.substr(0, prefix.size()), prefix))
        return refuse(404, "Not Found");
    auto decoded = percent_decode_bytes(target.substr(prefix.size()));
    if (!decoded || decoded->empty() || decoded->front() != '/') return refuse(404, "Not Found");
    std::error_code ec;
    const fs::path path = fs::canonical(fs::path(*decoded), ec);  // no "..", no symlink games
    // The rule judges the resolved path, and that same path is opened below. A missing file and a
    // forbidden one get the same 404, so the reply does not tell them apart.
    if (ec || !rule(path)) return refuse(404, "Not Found");

    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    // Asked of the open descriptor, so type and size belong to the very file that is sent, even if
    // the path is replaced meanwhile.
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(404, "Not Found");
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::string extra = "Content-Type: " + media_type_for(path) + "\r\nAccept-Ranges: bytes\r\n";
    ByteRange range{0, size == 0 ? 0 : size - 1};
    RangeOutcome outcome = RangeOutcome::whole;
    if (const std::string* range_header = header("range")) outcome = parse_byte_range(*range_header, size, range);
    if (outcome == RangeOutcome::unsatisfiable) {
        send_all(fd, status_head(416, "Range Not Satisfiable",
                                 "Accept-Ranges: bytes\r\nContent-Range: bytes */" + std::to_string(size) + "\r\n",
                                 keep_alive, 0));
        return keep_alive;
    }
    std::uint64_t length = size;
    int status = 200;
    const char* reason = "OK";
    if (outcome == RangeOutcome::partial) {
        status = 206;
        reason = "Partial Content";
        // Both ends are inclusive: 0 to 499 is 500 bytes.
        length = range.last - range.first + 1;
        extra += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                 std::to_string(size) + "\r\n";
    }
    if (!send_all(fd, status_head(status, reason, extra, keep_alive, length))) return false;
    // A HEAD reply announces the length a GET would send, but no bytes follow.
    if (request.method == "HEAD" || length == 0) return keep_alive;
    if (!send_file_range(fd, file.get(), outcome == RangeOutcome::partial ? range.first : 0, length)) return false;
    return keep_alive;
}

// Allows an existing regular file that was admitted, or that lies under a recording root; a path
// that cannot be resolved is refused.
bool media_file_allowed(Core& core, const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return false;
    // Asked for the resolved and the given form, so an admission under either one counts.
    if (core.admitted.is_admitted(real) || core.admitted.is_admitted(path)) return true;
    // The recording root of the last start, and the default one.
    std::vector<std::string> roots = {record::default_output_dir()};
    if (auto last = record::recorder_output_dir(core.recorder)) roots.push_back(*last);
    for (const std::string& root : roots) {
        if (root.empty() || !fs::path(root).is_absolute()) continue;
        // The weak form also resolves a root whose last folders do not exist yet. With both sides
        // resolved, the comparison by components holds even when the root is reached through a
        // link.
        fs::path real_root = fs::weakly_canonical(root, ec);
        if (!ec && is_under(real, real_root)) return true;
    }
    return false;
}

}  // namespace tarvio::host

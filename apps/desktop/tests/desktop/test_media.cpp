// Local media: the loopback server's HTTP rules over real sockets, and real videos playing and
// seeking in the window from awkward paths.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop/media_server.hpp"
#include "common/eventually.hpp"
#include "host/window_harness.hpp"

using namespace window_test;
using tarvio::Json;
using tarvio::desktop::MediaServer;

namespace {

// A client connection to 127.0.0.1:port, -1 when refused; a receive buffer of the given size.
int connect_to(int port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The size has to be set before connecting, because TCP settles its window scaling during the
    // handshake. 0 keeps the system's default.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one text, which may hold several requests, and collects everything until the server closes
// the connection. A request must therefore ask for "Connection: close" or be one after which the
// server closes by itself; otherwise recv() waits on. A refused connection gives a text that
// matches no expected status line.
std::string http(int port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return "connect failed";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// Each line in `headers` must end with its own CRLF, since only the blank line that ends the
// header block is added here.
std::string get(int port, const std::string& target, const std::string& headers = "") {
    return http(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

// Without a CRLF, find() gives npos and the whole text comes back, so "connect failed" shows up in
// full in a failure message.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// Expects an answer with a complete header block; the 4 skips the CRLF pair that ends it.
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// Gives each test its own profile folder, a started server and two files: one under videos/, which
// the server's file rule admits, and one under home/.ssh, which it does not. Tests build request
// targets with target() and send them as raw text, so they control every byte of the request.
class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The space, the "#" and the non-ASCII letter all need escaping in a URL. An unescaped "#"
        // would cut the path off as a fragment.
        fs::create_directories(profile.root() / "videos" / "a #b é");
        media_file = profile.root() / "videos" / "a #b é" / "clip one.mp4";
        // Twenty bytes, each different, so a returned body shows exactly which positions were
        // served.
        std::ofstream(media_file) << "0123456789abcdefghij";
        fs::create_directories(profile.root() / "home" / ".ssh");
        secret = profile.root() / "home" / ".ssh" / "id_ed25519";
        std::ofstream(secret) << "PRIVATE";
        fs::path videos = profile.root() / "videos";
        server = std::make_unique<MediaServer>(
            [videos](const fs::path& p) {
                // Admits a path when all components of `videos` lead it, so a sibling such as
                // "videos2" does not match as it would with a text prefix. The components are
                // compared as written, without resolving "..".
                auto [end, unused] = std::mismatch(videos.begin(), videos.end(), p.begin(), p.end());
                return end == videos.end() && fs::is_regular_file(p);
            },
            "tarvio://localhost");
        // A fatal failure here keeps the test body from running, so the tests can rely on a live
        // port.
        ASSERT_TRUE(server->start());
    }
    std::string target(const fs::path& p) { return server->url_for(p).substr(server->url_prefix().find('/', 7)); }

    // Declared before the server, so it is destroyed after it: the folder outlives the server that
    // reads from it.
    Profile profile;
    fs::path media_file, secret;
    std::unique_ptr<MediaServer> server;
};

}  // namespace

TEST_F(MediaServerTest, ServesWholeFilesAndRanges) {
    EXPECT_TRUE(server->url_for(media_file).starts_with("http://127.0.0.1:" + std::to_string(server->port()) + "/"));
    // The slashes of the file path are escaped too, which keeps the whole path in one URL segment.
    EXPECT_NE(server->url_for(media_file).find("%2F"), std::string::npos);
    // "#" becomes %23, the space %20, and "é" its two UTF-8 bytes C3 A9.
    EXPECT_NE(server->url_for(media_file).find("%23b%20%C3%A9"), std::string::npos);
    struct Case {
        const char* range;
        const char* status;
        const char* content_range;
        const char* body;
    };
    // The file's last position is 19. "-5" means the last five bytes, 15 to 19; an end past the
    // file is cut to 19; a start at 20 or later cannot be met and gives 416. A range with its end
    // before its start, or in another unit, is ignored and the whole file comes with 200.
    // 18446744073709551616 is 2^64, one more than 64 bits can hold, so a parser that wrapped would
    // read it as 0 and serve the file from its start.
    const Case cases[] = {
        {nullptr, "HTTP/1.1 200 OK", nullptr, "0123456789abcdefghij"},
        {"bytes=0-3", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-3/20", "0123"},
        {"bytes=10-", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 10-19/20", "abcdefghij"},
        {"bytes=-5", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 15-19/20", "fghij"},
        {"bytes=18-100", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 18-19/20", "ij"},
        {"bytes=20-", "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */20", ""},
        {"bytes=5-2", "HTTP/1.1 200 OK", nullptr, "0123456789abcdefghij"},
        {"items=0-1", "HTTP/1.1 200 OK", nullptr, "0123456789abcdefghij"},
        // The unit is case-insensitive; positions past 64 bits lie past every file's end.
        {"Bytes=0-3", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-3/20", "0123"},
        {"BYTES=-5", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 15-19/20", "fghij"},
        {"bytes=18446744073709551616-", "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */20", ""},
        {"bytes=99999999999999999999-99999999999999999999", "HTTP/1.1 416 Range Not Satisfiable",
         "Content-Range: bytes */20", ""},
        {"bytes=18-99999999999999999999", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 18-19/20", "ij"},
        {"bytes=-99999999999999999999", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-19/20",
         "0123456789abcdefghij"},
    };
    for (const Case& c : cases) {
        std::string answer = get(server->port(), target(media_file),
                                 c.range ? std::string("Range: ") + c.range + "\r\n" : "");
        EXPECT_EQ(status_line(answer), c.status) << (c.range ? c.range : "none");
        // A null entry means the header is not checked, not that it must be absent.
        if (c.content_range) {
            EXPECT_NE(answer.find(c.content_range), std::string::npos) << answer;
        }
        EXPECT_NE(answer.find("Accept-Ranges: bytes"), std::string::npos);
        EXPECT_EQ(body_of(answer), c.body) << (c.range ? c.range : "none");
    }
    // HEAD has to announce the length a GET would send, 20, yet end after the blank line.
    std::string head = http(server->port(), "HEAD " + target(media_file) + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find("Content-Length: 20"), std::string::npos);
    EXPECT_EQ(body_of(head), "");
    EXPECT_NE(head.find("Content-Type: video/mp4"), std::string::npos);
}

TEST_F(MediaServerTest, RefusesWhatTheRuleOrTheTokenDoNotAdmit) {
    const std::string path = target(media_file);
    // The target is "/token/file". Searching from 1 skips the leading slash and finds the one
    // after the token, so "/file" remains.
    const std::string no_token = path.substr(path.find('/', 1));
    struct Case {
        std::string request;
        const char* status;
    };
    // Each request departs from a good one in one respect, so its status can be tied to that. The
    // path with ".." starts with the components of videos/ and names a real file, so the fixture's
    // rule would admit it as written; its 404 depends on the path being dealt with before the rule
    // sees it. The last two requests do not ask for the connection to close, so http() returns
    // only once the server closes it.
    const Case cases[] = {
        {"GET " + no_token + " HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /" + std::string(48, 'a') + no_token + " HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        {"GET " + target(secret) + " HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET " + target(profile.root() / "videos" / ".." / "home" / ".ssh" / "id_ed25519") +
             " HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        {"GET " + path + " HTTP/1.1\r\nOrigin: https://evil.example\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"GET " + path + " HTTP/1.1\r\nOrigin: null\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"POST " + path + " HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"GET " + path + " HTTP/1.1\r\nX-Big: " + std::string(20000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status_line(http(server->port(), c.request)), c.status) << c.request.substr(0, 120);
    // The same target with the origin given to the server's constructor succeeds, so the 403s
    // above come from the origin and not from the path.
    EXPECT_EQ(status_line(get(server->port(), path, "Origin: tarvio://localhost\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(MediaServerTest, KeepsTheConnectionForSeveralRequests) {
    const std::string path = target(media_file);
    // Both requests go out in one send. The first does not ask to close, so the server has to keep
    // the bytes that follow it and answer them as well; the second asks to close, which ends the
    // read in http().
    std::string answer = http(server->port(), "GET " + path + " HTTP/1.1\r\nRange: bytes=0-1\r\n\r\nGET " + path +
                                                  " HTTP/1.1\r\nRange: bytes=2-3\r\nConnection: close\r\n\r\n");
    EXPECT_NE(answer.find("Content-Range: bytes 0-1/20"), std::string::npos);
    EXPECT_NE(answer.find("Content-Range: bytes 2-3/20"), std::string::npos);
}

// A body the server does not read must never be taken for the next request on the connection.
TEST_F(MediaServerTest, RequestBodiesNeverBecomeRequests) {
    const std::string path = target(media_file);
    const std::string once = server->offer_once(
        {tarvio::UniqueFd(::open(media_file.c_str(), O_RDONLY | O_CLOEXEC)), 20});
    const std::string once_path = once.substr(once.find('/', 7));
    // A complete request that would earn an answer of its own if the server parsed the body as the
    // next request.
    const std::string smuggled = "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n";
    // The length is exact, so the body ends where the smuggled request ends and nothing is left
    // over.
    const std::string body_length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    struct Case {
        std::string request;
        const char* status;
    };
    // The first three carry a correctly announced body but are answered without reading it. The
    // last two repeat Content-Length, once with different values and once with equal ones, and
    // both must be refused: the lengths say where the next request starts. None of them asks to
    // close, so http() returns only because the server does.
    const Case cases[] = {
        {"POST " + path + " HTTP/1.1\r\n" + body_length + "\r\n" + smuggled, "HTTP/1.1 405 Method Not Allowed"},
        {"OPTIONS " + once_path + " HTTP/1.1\r\nOrigin: tarvio://localhost\r\n" + body_length + "\r\n" + smuggled,
         "HTTP/1.1 204 No Content"},
        {"GET " + once_path + " HTTP/1.1\r\nOrigin: https://evil.example\r\n" + body_length + "\r\n" + smuggled,
         "HTTP/1.1 403 Forbidden"},
        {"GET " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(smuggled.size()) +
             "\r\nContent-Length: 0\r\n\r\n" + smuggled,
         "HTTP/1.1 400 Bad Request"},
        {"GET " + path + " HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n" + smuggled,
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        const std::string answer = http(server->port(), c.request);
        EXPECT_EQ(status_line(answer), c.status) << c.request.substr(0, 120);
        // The first status line is at 0, so searching from 1 finds only a second answer.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;  // one answer, then closed
    }
}

// Fifty clients that send one header line and then wait do not lock the page out: its
// requests made meanwhile are answered at once.
TEST_F(MediaServerTest, SlowClientsDoNotLockThePageOut) {
    std::vector<int> slow;
    for (int i = 0; i < 50; ++i) {
        const int fd = connect_to(server->port());
        ASSERT_GE(fd, 0);
        // There is no blank line after this, so the request stays incomplete and the server keeps
        // waiting for more headers.
        const std::string line = "GET " + target(media_file) + " HTTP/1.1\r\n";
        (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // The server takes up the waiting clients meanwhile; nothing it does says when it has them all.
    tarvio::test::let_time_pass(std::chrono::milliseconds(200));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(status_line(get(server->port(), target(media_file), "Range: bytes=0-3\r\n")),
                  "HTTP/1.1 206 Partial Content")
            << i;
    }
    for (int fd : slow) ::close(fd);
}

// Forty connections that hold the page's token and take one byte of a long answer every five
// seconds do not lock the page out: its range requests are all answered, each as soon as a
// stalled connection's slot can be taken, long before the send limit would free one.
TEST_F(MediaServerTest, StalledReadersGiveTheirSlotsToThePage) {
    const fs::path long_file = profile.root() / "videos" / "long.mkv";
    std::ofstream(long_file).close();
    // 256 MiB is far more than the socket buffers take, so the server cannot finish sending while
    // the client hardly reads.
    fs::resize_file(long_file, std::uintmax_t(256) << 20);  // sparse: no disk is used
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        // A small receive buffer lets little of the answer pile up on the client's side, which
        // stalls the server's sends early.
        const int fd = connect_to(server->port(), 4096);
        ASSERT_GE(fd, 0);
        const std::string request = "GET " + target(long_file) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::thread reader([&] {
        std::unique_lock lock(mutex);
        // wait_for() gives the predicate's value: false after five seconds, which starts another
        // round of reads, and true as soon as `stopping` is set, which ends the thread without
        // waiting out the interval.
        while (!stop.wait_for(lock, std::chrono::seconds(5), [&] { return stopping; })) {
            char byte;
            // Must not block: a connection without an answer yet has nothing to read and would
            // hold up the others, with the mutex locked.
            for (int fd : slow) (void)!::recv(fd, &byte, 1, MSG_DONTWAIT);
        }
    });
    // Every slot is taken by one of them: that many are being answered.
    auto answered = [&] {
        // FIONREAD tells how many bytes are waiting without taking them. Any waiting byte means
        // the server has begun to answer that connection, while one still queued has none.
        int count = 0;
        for (int fd : slow) {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) ++count;
        }
        return count;
    };
    // Not an ASSERT: returning early would destroy the joinable `reader` thread, which ends the
    // whole process.
    EXPECT_TRUE(tarvio::test::eventually([&] { return answered() >= 32; })) << answered();

    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        const std::string answer = get(server->port(), target(media_file), "Range: bytes=0-3\r\n");
        EXPECT_EQ(status_line(answer), "HTTP/1.1 206 Partial Content") << i;
        EXPECT_EQ(body_of(answer), "0123") << i;
    }
    // The bound covers all five requests together, so not even one of them can have waited for the
    // limit to free a slot.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));  // the send limit
    {
        // Set under the mutex so that the change cannot fall between the reader's check of the
        // predicate and its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    // Joined before the descriptors are closed; the reader could otherwise read from a closed
    // number, or from one already reused.
    reader.join();
    for (int fd : slow) ::close(fd);
}

// Clients that hold twice as many connections as the server serves at once, send nothing and
// connect again as soon as one is closed (some close their own at once) keep every slot busy;
// the page's forty range requests made meanwhile are all answered, none closed unanswered.
TEST_F(MediaServerTest, PageRequestsAreAllAnsweredBesideAFloodOfConnections) {
    std::atomic<bool> flooding = true;
    std::atomic<long> connections = 0;
    std::vector<std::thread> flood;
    for (int i = 0; i < 8; ++i) {
        // Threads 0 and 4 hang up at once and hold one connection at most; the other six hold up
        // to eight each, 48 together. The flag is worked out while the thread is created, because
        // `i` changes as the loop goes on.
        flood.emplace_back([&, hang_up_at_once = i % 4 == 0] {
            std::vector<pollfd> held;
            while (flooding) {
                while (flooding && held.size() < 8) {
                    const int fd = connect_to(server->port());
                    if (fd < 0) break;
                    ++connections;
                    held.push_back({fd, POLLIN, 0});
                    if (hang_up_at_once) break;
                }
                if (hang_up_at_once) {
                    for (const pollfd& p : held) ::close(p.fd);
                    held.clear();
                    continue;
                }
                (void)::poll(held.data(), held.size(), 200);
                // These clients send nothing, so any event on a connection means the server has
                // ended or answered it. Connections without an event stay; the outer loop then
                // fills the list up to eight again. The 200 ms limit on the poll lets the thread
                // notice the end of the flood even when nothing happens.
                std::erase_if(held, [](const pollfd& p) {
                    if (p.revents == 0) return false;
                    ::close(p.fd);  // dropped by the server for another: connect again
                    return true;
                });
            }
            for (const pollfd& p : held) ::close(p.fd);
        });
    }
    // Waits until the flood is well under way, so that the page's requests meet a busy server. An
    // EXPECT, because leaving here would destroy threads that are still running.
    EXPECT_TRUE(tarvio::test::eventually([&] { return connections > 500; }, std::chrono::seconds(60))) << connections;

    // Sized beforehand and never resized, so the threads can write without a lock: client 1 fills
    // 1, 5, up to 37, and no two clients share an element.
    std::vector<std::string> answers(40);
    std::vector<std::thread> page;
    for (int client = 0; client < 4; ++client) {
        page.emplace_back([&, client] {
            for (int i = client; i < 40; i += 4)
                answers[static_cast<size_t>(i)] = status_line(
                    get(server->port(), target(media_file), "Range: bytes=0-3\r\n"));
        });
    }
    for (auto& thread : page) thread.join();
    // Read while the flood still runs, so the failure message tells what the page was up against.
    const long flood_size = connections;
    flooding = false;
    for (auto& thread : flood) thread.join();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "HTTP/1.1 206 Partial Content"), 40)
        << "beside " << flood_size << " connections of the flood";
}

// How many of our descriptors have the file open.
int open_descriptors_of(const fs::path& file) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The links in /proc/self/fd hold resolved absolute paths, so `file` must be one as well.
        // Descriptors may close during the walk, since the server shares this process; the error
        // code turns that into an empty path, which does not match, instead of an exception.
        if (fs::read_symlink(entry.path(), ec) == file) ++count;
    }
    return count;
}

TEST(MediaServerOffers, AnExpiredOfferIsGoneAndItsFileClosed) {
    Profile profile;
    const fs::path file = profile.root() / "bytes.bin";
    std::ofstream(file) << "0123456789";
    // The file rule refuses everything, so whatever is served comes from an offer. An offer lives
    // for 300 ms.
    MediaServer server([](const fs::path&) { return false; }, "tarvio://localhost", std::chrono::milliseconds(300));
    ASSERT_TRUE(server.start());
    auto offer = [&] {
        const std::string url = server.offer_once({tarvio::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), 10});
        return url.substr(url.find('/', 7));
    };
    const std::string claimed = offer();
    EXPECT_EQ(body_of(get(server.port(), claimed, "Origin: tarvio://localhost\r\n")), "0123456789");
    const std::string expired = offer();
    // One descriptor, not two: the expired-to-be offer still holds its file, while the claimed one
    // has already let go of its own.
    EXPECT_EQ(open_descriptors_of(file), 1);
    // Released without another offer coming.
    EXPECT_TRUE(tarvio::test::eventually([&] { return open_descriptors_of(file) == 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(status_line(get(server.port(), expired, "Origin: tarvio://localhost\r\n")), "HTTP/1.1 404 Not Found");
}

TEST(MediaInWindow, VideosPlayAndSeekFromAwkwardPaths) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path folder = profile.recordings_root() / "Session #1 é ü";
    fs::create_directories(folder);
    std::vector<fs::path> videos = {folder / "pov one #a.mp4", folder / "pov two é.mkv"};
    for (const fs::path& video : videos) {
        // Ten seconds at 25 frames a second, with a key frame at least every 25 frames, so a seek
        // finds one within a second of its target. "+faststart" puts the MP4 index ahead of the
        // media data.
        Child ffmpeg({"/usr/bin/ffmpeg",
                      "-v",
                      "error",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc=size=320x240:rate=25:duration=10",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:duration=10",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "ultrafast",
                      "-pix_fmt",
                      "yuv420p",
                      "-g",
                      "25",
                      "-c:a",
                      "aac",
                      "-shortest",
                      "-movflags",
                      "+faststart",
                      video.string()},
                     {});
        ASSERT_EQ(ffmpeg.wait_exit(60s), 0) << ffmpeg.err();
    }
    // Real videos outside the recordings folder: refused by the file rule, not by their content.
    fs::create_directories(profile.root() / "home" / ".ssh");
    const fs::path key_file = profile.root() / "home" / ".ssh" / "id_ed25519";
    const fs::path outside = profile.root() / "home" / "outside.mp4";
    fs::copy_file(videos[0], key_file);
    fs::copy_file(videos[0], outside);
    // The paths go in as JSON, whose arrays and escaped strings are also valid JavaScript, so
    // quotes or unusual letters in a path cannot break the script. They stand before the page
    // script's text because its code can use them only once they are defined.
    std::string script = "const paths = " +
                         Json(std::vector<std::string>{videos[0].string(), videos[1].string()}).dump() +
                         ";\nconst refused = " +
                         Json(std::vector<std::string>{key_file.string(), outside.string(),
                                                       (profile.root() / "config" / "tarvio" / "tokens.json").string()})
                             .dump() +
                         ";\n" + page_script("host/page_scripts/videos_play_and_seek.js");
    auto result = run_page_script(display, profile, script);
    ASSERT_TRUE(result);
    // Fatal, because the loop over the results would pass without checking anything if the list
    // were empty.
    ASSERT_EQ((*result)["results"].size(), 2u);
    EXPECT_EQ((*result)["refusals"].size(), 4u);
    for (const Json& refusal : (*result)["refusals"])
        EXPECT_TRUE(refusal.get<std::string>().starts_with("media error"));
    for (const Json& r : (*result)["results"]) {
        EXPECT_FALSE(r.contains("error")) << r.dump();
        // The defaults make a missing field fail its check: 0.0 is outside both 10 ± 0.2 and 7 ±
        // 0.1, and false is not true.
        EXPECT_NEAR(r.value("duration", 0.0), 10.0, 0.2) << r.dump();
        EXPECT_EQ(r.value("advanced", false), true) << r.dump();
        EXPECT_NEAR(r.value("afterSeek", 0.0), 7.0, 0.1) << r.dump();
    }
}

// Streamed uploads: one multipart POST from a file on disk to a real listener on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "desktop/upload_sender.hpp"
#include "common/loopback.hpp"

using namespace tarvio::desktop;
namespace fs = std::filesystem;

namespace {

// Accepts one connection, reads one request with a Content-Length body, answers `reply`.
class OneShotServer {
public:
    // The port is bound before the thread starts, so url() is usable as soon as the constructor
    // returns, and a client that connects before serve() reaches accept waits in the listen queue.
    explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        port_ = tarvio::test::bind_loopback(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // Joining blocks until serve() returns, and serve() waits in accept without a time limit. A
    // test must therefore make one connection to every server it constructs.
    ~OneShotServer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The whole request as received; only valid after the upload returned.
    const std::string& request() {
        // The join is what makes reading request_ safe, because the server thread appends to it
        // without a lock. Later calls find the thread no longer joinable and return the same
        // string.
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        char buffer[65536];
        // While body_start is npos the blank line that ends the headers has not arrived yet, so
        // length means nothing until body_start is set.
        size_t body_start = std::string::npos, length = 0;
        while (true) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request_.append(buffer, static_cast<size_t>(n));
            // The search covers all bytes received so far, since the blank line may be split
            // between two reads. Once it is found, body_start moves 4 past it to the first body
            // byte.
            if (body_start == std::string::npos && (body_start = request_.find("\r\n\r\n")) != std::string::npos) {
                body_start += 4;
                auto at = request_.find("Content-Length: ");
                // The header name with its colon and space is 16 characters, and stoull stops at
                // the carriage return after the digits. Without the header the length is 0 and the
                // request ends at the blank line.
                length = at == std::string::npos ? 0 : std::stoull(request_.substr(at + 16));
            }
            if (body_start != std::string::npos && request_.size() >= body_start + length) break;
        }
        (void)!::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

// The path is made of the process id and the size, so two objects of equal size alive in one
// process would share a file, and the first one destroyed would remove it.
struct TempFile {
    fs::path path;
    std::string bytes;
    explicit TempFile(size_t size) {
        path = fs::temp_directory_path() / ("tarvio-upload-" + std::to_string(::getpid()) + "-" + std::to_string(size));
        // The fixed seed gives the same bytes on every run, so a failed comparison can be
        // repeated.
        std::mt19937 random(7);
        bytes.resize(size);
        for (char& c : bytes) c = static_cast<char>(random());
        // The temporary stream closes at the end of this statement, which flushes the bytes to
        // disk before part() can open the file.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    }
    ~TempFile() { fs::remove(path); }
    // Each call opens a new descriptor at offset 0, so one file can be sent several times.
    UploadPart part(const std::string& name) const {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return {{tarvio::UniqueFd(fd), bytes.size()}, name, "video/x-matroska"};
    }
};

// Matches the name exactly, case included, from the start of a header line. The value begins
// name.size() + 4 further on, for the leading line break and the colon and space: 17 for
// "Authorization". An absent header gives "".
std::string header(const std::string& request, const std::string& name) {
    auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

const char* CREATED = "HTTP/1.1 201 Created\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}";

}  // namespace

TEST(Upload, SendsTheFileAsOnePartWithOnlyTheGivenBearerAndReportsProgressToTheEnd) {
    // The size is odd and far above 64 KiB, so the file takes many reads and the last one cannot
    // fill a power-of-two buffer.
    TempFile file(3 * 1024 * 1024 + 17);
    OneShotServer server(CREATED);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    UploadAnswer answer = post_file(server.url("/upload/v-1"), file.part("pull \"1\".mkv"), "Bearer at-1",
                                    [&](std::uint64_t sent, std::uint64_t total) { seen.emplace_back(sent, total); });
    const std::string& request = server.request();
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.status_text, "Created");
    EXPECT_EQ(answer.body, "{\"ok\":true}");

    EXPECT_TRUE(request.starts_with("POST /upload/v-1 HTTP/1.1\r\n")) << request.substr(0, 200);
    EXPECT_EQ(header(request, "Authorization"), "Bearer at-1");
    std::string type = header(request, "Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // The prefix checked above is 30 characters long, so the rest is the boundary the sender
    // chose.
    std::string boundary = type.substr(30);
    // Building the frame again from the received boundary lets the body be compared byte for byte.
    // The quotes in the file name must appear as %22, since a bare quote would end the filename
    // value early.
    MultipartFrame frame = multipart_frame("pull \"1\".mkv", "video/x-matroska", boundary);
    EXPECT_NE(frame.head.find("filename=\"pull %221%22.mkv\""), std::string::npos);
    std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(header(request, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body, frame.head + file.bytes + frame.tail);

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, body.size());
    EXPECT_EQ(seen.back().second, body.size());
    EXPECT_LE(seen.size(), 250u);  // reports are paced, not one per write
    // Pairs compare by bytes sent first, so sorted order means the progress never goes backwards.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(Upload, AnswersARefusalWithItsStatusTextAndBodyAndSendsNoBearerWhenNoneIsGiven) {
    TempFile file(4096);
    OneShotServer server(
        "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 28\r\nConnection: close\r\n\r\n{\"message\":\"File too "
        "large\"}");
    UploadAnswer answer = post_file(server.url("/upload"), file.part("a.mkv"), std::nullopt, nullptr);
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.status_text, "Payload Too Large");
    EXPECT_EQ(answer.body, "{\"message\":\"File too large\"}");
    // header() gives "" for an absent header, so this holds when no Authorization line was sent.
    EXPECT_EQ(header(server.request(), "Authorization"), "");
}

TEST(Upload, NoListenerIsNoAnswer) {
    TempFile file(10);
    int port;
    {
        OneShotServer closed(CREATED);
        port = std::stoi(closed.url("").substr(17));
        // This post exists to release the server from accept. Without it the destructor at the end
        // of the block would wait forever. After the block the listener is closed and the port is
        // free of it.
        post_file(closed.url("/"), file.part("a.mkv"), std::nullopt, nullptr);
    }
    UploadAnswer answer = post_file("http://127.0.0.1:" + std::to_string(port) + "/upload", file.part("a.mkv"),
                                    std::nullopt, nullptr);
    EXPECT_EQ(answer.status, 0);
    // A string that is no URL gives the same status 0 as a refused connection.
    EXPECT_EQ(post_file("not a url", file.part("a.mkv"), std::nullopt, nullptr).status, 0);
}

// A server that takes the first MiB and then stops reading: the send gives up after its stall
// limit with no answer, which the page reports as "Upload failed" and recovers from.
TEST(Upload, AServerThatStopsReadingEndsTheSendAtTheStallLimit) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set on the listener before it is bound, because an accepted connection takes its receive
    // buffer size from the listening socket.
    int small = 64 * 1024;  // little room in the kernel for bytes nobody reads
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::uint16_t port = tarvio::test::bind_loopback(listener, 1);
    // This has to come before the thread starts: a failed ASSERT returns at once, and destroying a
    // joinable std::thread terminates the process.
    ASSERT_NE(port, 0);
    std::promise<void> sent;
    // Written by the server thread and read by the test only after the join, so it needs no lock.
    std::size_t taken = 0;
    std::thread server([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        char buffer[65536];
        while (taken < 1024 * 1024) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
        }
        sent.get_future().wait();  // holds the connection open, reading nothing more
        ::close(fd);
    });
    // 32 MiB is well beyond the first MiB taken plus what the socket buffers hold, so the send
    // must block.
    TempFile file(32 * 1024 * 1024);
    const auto started = std::chrono::steady_clock::now();
    UploadAnswer answer = post_file("http://127.0.0.1:" + std::to_string(port) + "/upload", file.part("a.mkv"),
                                    std::nullopt, nullptr, std::chrono::seconds(2));
    const auto took = std::chrono::steady_clock::now() - started;
    // Must precede the join, since the server thread waits for this promise before it closes the
    // connection.
    sent.set_value();
    server.join();
    ::close(listener);
    EXPECT_EQ(answer.status, 0);
    EXPECT_GE(taken, 1024u * 1024u);
    // The range brackets the 2 second limit passed in: 1.5 seconds leaves room for timing, and
    // less than 30 shows that the 60 second constant was not the limit applied.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(UPLOAD_STALL_LIMIT, std::chrono::seconds(60));
}

TEST(Upload, AdmitsOnlyTheServiceOriginAndLoopbackHttp) {
    struct Case {
        const char* url;
        bool admitted;
    };
    for (auto [url, admitted] : std::initializer_list<Case>{
             {"https://api.tarvio.app/api/sessions/s/videos/v/upload", true},
             {"https://api.tarvio.app:443/upload", true},
             {"http://127.0.0.1:47826/upload/v-1", true},
             {"https://api.tarvio.app.evil.test/upload", false},
             {"http://api.tarvio.app/upload", false},
             {"https://user@api.tarvio.app/upload", false},
             {"https://storage.example/put", false},
             {"http://localhost:47826/upload", false},
             {"file:///etc/passwd", false},
             {"/relative/path", false},
         })
        EXPECT_EQ(is_admitted_upload_url(url, "https://api.tarvio.app"), admitted) << url;
}

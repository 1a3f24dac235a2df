// Follows Counter-Strike 2 on a given port as the application does, then starts itself again in
// place by the application's restart path. The new image reports the sockets it was handed and
// whether its own listener binds the same port and applies a round.
//   gsi_restart_probe first PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "commands/adapters/supervisor.hpp"
#include "support/restart.hpp"

namespace {

using namespace tarvio;
using namespace std::chrono_literals;

// The core's parts that the game integration runs against, following Counter-Strike 2.
struct Following {
    explicit Following(std::uint16_t port) {
        settings.settings.active_game = "cs2";
        events.set_sink([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            event = name + " " + payload.value("zone_name", std::string("?"));
            changed.notify_all();
        });
        game::SupervisorOptions options;
        options.gsi.port = port;
        options.gsi.on_bound = [this](std::uint16_t) {
            std::lock_guard lock(mutex);
            bound = true;
            changed.notify_all();
        };
        game::spawn_ingestion_supervisor(context, options);
    }

    bool wait_bound() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return bound; });
    }

    std::string wait_event() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [this] { return !event.empty(); });
        return event.empty() ? "none" : event;
    }

    game::SettingsState settings;
    game::ActRuntimeState act;
    AdmittedFiles admitted;
    EventHub events;
    Runtime runtime{2};
    CoreServices services{runtime, events, admitted};
    game::GameContext context{settings, act, services};
    bool bound = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::string event;
};

// A client connection of the probe itself; never handed to the new image.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The status line of the answer to one post.
std::string post(std::uint16_t port, const std::string& body) {
    const int fd = connect_to(port);
    if (fd < 0) return "not connected";
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[512];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return answer.empty() ? "no answer" : answer.substr(0, answer.find("\r\n"));
}

int sockets_open() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
    }
    return count;
}

const char* LIVE = R"({"map":{"name":"de_overpass","round":3},"round":{"phase":"live"}})";

int first(const char* self, std::uint16_t port) {
    Following following(port);
    if (!following.wait_bound()) {
        std::printf("first: not bound\n");
        return 1;
    }
    // A connection still being served when the image is replaced: it was accepted before the
    // post after it was answered.
    const int waiting = connect_to(port);
    (void)!::send(waiting, "POST / HTTP/1.1\r\n", 17, MSG_NOSIGNAL);
    std::printf("first: %s\n", post(port, LIVE).c_str());
    const int error = restart_program("/proc/self/exe", {self, "second", std::to_string(port)});
    std::printf("restart failed: %s\n", std::strerror(error));
    return 1;
}

int second(std::uint16_t port) {
    std::printf("inherited sockets: %d\n", sockets_open());
    Following following(port);
    std::printf("%s\n", following.wait_bound() ? "bound" : "not bound");
    std::printf("answer: %s\n", post(port, LIVE).c_str());
    std::printf("event: %s\n", following.wait_event().c_str());
    std::fflush(stdout);
    // The detached supervisor holds the parts to the end; leave without unwinding under it.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    if (std::string(argv[1]) == "first") return first(argv[0], port);
    if (std::string(argv[1]) == "second") return second(port);
    return 2;
}

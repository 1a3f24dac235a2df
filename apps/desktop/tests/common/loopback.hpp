#pragma once
// Sockets on 127.0.0.1 for tests that stand in for a server or need a port nobody serves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace tarvio::test {

// Binds `fd` to 127.0.0.1 on a port the system chooses and, with a backlog, listens on it.
// Answers the port, or 0 where the system refused.
inline std::uint16_t bind_loopback(int fd, int backlog = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) return 0;
    if (backlog > 0 && ::listen(fd, backlog) != 0) return 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace tarvio::test

/*
 * Opens sockets through direct system calls, so that close-on-exec is set in the creating call,
 * and hands each descriptor to an Asio object. Until assign succeeds the descriptor belongs to
 * this code, which closes it by hand; afterwards the Asio object owns it. accept_connection relies
 * on the non-blocking mode that listen_on_loopback sets, so the acceptor must come from there.
 */
#include "support/local_sockets.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace tarvio {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Reads errno, so it must run before another system call can overwrite it.
error_code last_error() { return error_code(errno, asio::error::get_system_category()); }

// A socket of the protocol that closes at exec.
int new_socket(const tcp& protocol) {
    return ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
}

}  // namespace

error_code listen_on_loopback(tcp::acceptor& acceptor, std::uint16_t port, int backlog, bool reuse_address) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    error_code error;
    const int fd = new_socket(endpoint.protocol());
    if (fd < 0) return last_error();
    acceptor.assign(endpoint.protocol(), fd, error);
    if (error) {
        ::close(fd);
        return error;
    }
    // Has to precede bind, which is where the kernel checks whether the address is taken.
    if (reuse_address) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(backlog, error);
    // accept4 below must never block the thread that waits for connections.
    if (!error) acceptor.native_non_blocking(true, error);
    // The acceptor owns fd by now, so it does the closing; that result is dropped to keep the
    // first error.
    if (error) {
        error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

error_code open_socket(tcp::socket& socket, const tcp& protocol) {
    const int fd = new_socket(protocol);
    if (fd < 0) return last_error();
    error_code error;
    socket.assign(protocol, fd, error);
    if (error) ::close(fd);
    return error;
}

asio::awaitable<std::tuple<error_code, tcp::socket>> accept_connection(tcp::acceptor& acceptor) {
    tcp::socket socket(acceptor.get_executor());
    for (;;) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            error_code error;
            const tcp::endpoint local = acceptor.local_endpoint(error);
            if (!error) socket.assign(local.protocol(), fd, error);
            if (error) ::close(fd);
            co_return std::make_tuple(error, std::move(socket));
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::make_tuple(last_error(), std::move(socket));
        // The queue is empty: suspend until the acceptor is readable, then try accept4 again, as
        // another taker may have been quicker.
        auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (waited) co_return std::make_tuple(waited, std::move(socket));
    }
}

}  // namespace tarvio

#pragma once
// Sockets that no other program inherits. Asio opens and accepts without close-on-exec, so a
// restart's exec or the web view's helper processes would keep our listeners and connections;
// these open and accept with the flag set from the start.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <tuple>

namespace tarvio {

// Listens on 127.0.0.1:port (0 for any free port); the acceptor is closed again on failure.
boost::system::error_code listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port, int backlog,
                                             bool reuse_address = false);

// Opens the socket, unconnected, for the protocol.
boost::system::error_code open_socket(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol);

// The next connection on an acceptor opened by listen_on_loopback, with the acceptor's executor.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_connection(
    boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tarvio

#pragma once
// A local listener's connection as a Beast stream that holds one of its slots, and the stream's
// close once it is served. Only the listeners include this (Beast inside).
#include <sys/ioctl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <memory>
#include <optional>

#include "support/connection_slots.hpp"

namespace tarvio {

struct AdmittedStream {
    std::shared_ptr<boost::beast::tcp_stream> stream;
    std::shared_ptr<ConnectionSlots::Lease> lease;
};

// A slot for the stream, which closes if the slot is later taken from it. None when no slot
// can be had: the stream is left open.
inline std::shared_ptr<ConnectionSlots::Lease> lease_slot(ConnectionSlots& slots,
                                                          const std::shared_ptr<boost::beast::tcp_stream>& stream) {
    const std::weak_ptr<boost::beast::tcp_stream> weak = stream;
    return slots.admit(
        [weak] {
            if (auto dropped = weak.lock()) dropped->close();
        },
        [weak] {
            auto held = weak.lock();
            int unread = 0;
            return held && held->socket().is_open() &&
                   ::ioctl(held->socket().native_handle(), FIONREAD, &unread) == 0 && unread > 0;
        });
}

// The connection with its slot. None when no slot is free: the connection is closed.
inline std::optional<AdmittedStream> admit_stream(ConnectionSlots& slots, boost::asio::ip::tcp::socket socket) {
    auto stream = std::make_shared<boost::beast::tcp_stream>(std::move(socket));
    auto lease = lease_slot(slots, stream);
    if (!lease) return std::nullopt;
    return AdmittedStream{std::move(stream), std::move(lease)};
}

// Shuts both directions down and closes; a peer already gone changes nothing.
inline void close_stream(boost::beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream.close();
}

}  // namespace tarvio

#pragma once
// Shared by the tunnel's sources only.

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <limits>

namespace client::wstunnel::detail {

// Starts `body` on a new tunnel thread; the process waits for every tunnel thread before it ends. Throws
// std::system_error when no thread can be started.
void startTunnelThread(std::function<void()> body);

// A completion condition for async_write that hands the socket all that is left in each call (asio's own
// stops every call at 64 KiB).
inline std::size_t wholeWrite(const boost::system::error_code& ec, std::size_t) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// Puts the accepted connection `fd` into `socket`; closes it and throws when that fails.
void adoptSocket(boost::asio::ip::tcp::socket& socket, int fd);

} // namespace client::wstunnel::detail

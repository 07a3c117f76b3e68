#pragma once
// Shared by the tunnel's sources only.

#include <boost/asio/ip/tcp.hpp>

#include <functional>

namespace client::wstunnel::detail {

// Starts `body` on a new tunnel thread; the process waits for every tunnel thread before it ends. Throws
// std::system_error when no thread can be started.
void startTunnelThread(std::function<void()> body);

// Puts the accepted connection `fd` into `socket`; closes it and throws when that fails.
void adoptSocket(boost::asio::ip::tcp::socket& socket, int fd);

} // namespace client::wstunnel::detail

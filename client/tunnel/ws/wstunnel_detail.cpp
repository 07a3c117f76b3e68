#include "client/tunnel/ws/wstunnel_detail.h"

#include "client/core/threads.h"

#include <boost/system/system_error.hpp>

#include <unistd.h>

namespace client::wstunnel {

// Tunnel threads carry no name of their own: the log numbers them.
void detail::startTunnelThread(std::function<void()> body) {
    script::startThread("", std::move(body));
}

void detail::adoptSocket(boost::asio::ip::tcp::socket& socket, int fd) {
    boost::system::error_code ec;
    socket.assign(boost::asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        throw boost::system::system_error(ec);
    }
}

} // namespace client::wstunnel

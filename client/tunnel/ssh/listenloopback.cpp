#include "client/tunnel/ssh/listenloopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace client::forward {

UniqueFd listenLoopback(int port) {
    if (port < 0 || port > 65535) throw Error("port must be 0-65535.");
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw Error(std::string("Cannot create a socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int error = errno;
        std::string text = "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error);
        if (error == EADDRINUSE) throw PortInUse(text);
        throw Error(text);
    }
    if (::listen(fd.get(), SOMAXCONN) != 0)
        throw Error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    return fd;
}

} // namespace client::forward

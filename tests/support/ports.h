#pragma once
// Loopback ports for tests that need a peer that is not there.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvmr::test {

// A loopback port with nothing listening on it.
inline int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace kvmr::test

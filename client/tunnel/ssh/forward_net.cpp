/*
 * Socket helpers for the forward: peer addresses, loopback listeners, outgoing connections made
 * for libssh, and an eventfd that wakes a poll loop. listenLoopback reports a port in use apart
 * from other failures, so a caller can move on to another port. connectTcp tries each resolved
 * address within one deadline. The wake helpers add to an eventfd counter and drain it.
 */
#include "client/tunnel/ssh/forward_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace client::forward {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

Address toAddress(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    // Any family other than AF_INET6 is read as IPv4; inet_ntop writes at most INET6_ADDRSTRLEN
    // bytes including the terminator.
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        return {text, ntohs(in6.sin6_port), true};
    }
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
    ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    return {text, ntohs(in4.sin_port), false};
}

void setNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Connects one resolved address as libssh wants it; returns the socket or sets `error`.
UniqueFd connectOne(const addrinfo& ai, std::chrono::steady_clock::time_point deadline, std::string& error) {
    // net::connectAddress puts the reason for a failure in `error`, and connectTcp keeps it as the
    // last attempt's reason.
    UniqueFd fd = net::connectAddress(ai, deadline, error);
    if (!fd) return {};
    // libssh expects a blocking socket: it treats EAGAIN as a fatal error.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    setNoDelay(fd.get());
    return fd;
}

} // namespace

std::string addressRepr(const Address& address) {
    std::string text = "('" + address.host + "', " + std::to_string(address.port);
    if (address.v6) text += ", 0, 0";
    return text + ")";
}

Address peerAddress(int fd) {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        throw Error("[Errno " + std::to_string(errno) + "] " + errnoText(errno));
    return toAddress(storage);
}

UniqueFd listenLoopback(int port) {
    // Port 0 is accepted, in which case bind picks a free port.
    if (port < 0 || port > 65535) throw Error("port must be 0-65535.");
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw Error("Cannot create a socket: " + errnoText(errno));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    // Binding to the loopback address only makes the listener reachable from this host alone.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved before building the text, which could change it.
        int error = errno;
        std::string text = "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + errnoText(error);
        // PortInUse lets listenOnDrawnPort try the next port, while any other error ends the
        // search.
        if (error == EADDRINUSE) throw PortInUse(text);
        throw Error(text);
    }
    if (::listen(fd.get(), SOMAXCONN) != 0)
        throw Error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + errnoText(errno));
    return fd;
}

UniqueFd connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, Address* peer) {
    std::string where = host + ":" + std::to_string(port);
    // The port is checked before resolving, because getaddrinfo would accept "0" as a service.
    if (port <= 0 || port > 65535) throw Error("Cannot connect to " + where + ": invalid port");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw Error("Cannot connect to " + where + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    // There is one deadline for every address, so a slow first address leaves less time for the
    // ones after it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string error = "no address";
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        UniqueFd fd = connectOne(*ai, deadline, error);
        if (!fd) continue;
        if (peer) *peer = peerAddress(fd.get());
        return fd;
    }
    // The reason given is the last attempt's, or "no address" when resolution returned no entry.
    throw Error("Cannot connect to " + where + ": " + error);
}

UniqueFd makeWakeFd() {
    // EFD_NONBLOCK keeps clearWakeFd from blocking when the counter is already zero.
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) throw Error("Cannot create an eventfd: " + errnoText(errno));
    return fd;
}

void signalWakeFd(int fd) {
    uint64_t one = 1;
    // Adds 1 to the counter, which makes the descriptor readable; several signals before a read
    // add up, and the write's result is ignored.
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void clearWakeFd(int fd) {
    uint64_t value = 0;
    // One read returns the whole count and resets it to zero, so a single clear undoes any number
    // of signals.
    [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

} // namespace client::forward

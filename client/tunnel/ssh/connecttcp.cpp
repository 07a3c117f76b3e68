/*
 * Opens the TCP connection an SSH session runs on. It resolves host and port, tries each resolved
 * address in order against one shared deadline, and returns the first socket that connects, made
 * blocking and with TCP_NODELAY. Each failed attempt overwrites `error`, so the exception names
 * the last failure, or "no address" when resolution returned no entry.
 */
#include "client/tunnel/ssh/connecttcp.h"

#include "client/core/error.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

namespace client::forward {

namespace {

// Connects one resolved address as libssh wants it; returns the socket or sets `error`.
UniqueFd connectOne(const addrinfo& ai, std::chrono::steady_clock::time_point deadline, std::string& error) {
    // net::connectAddress puts the reason for a failure in `error`, and the caller's loop keeps it
    // as the last attempt's reason.
    UniqueFd fd = net::connectAddress(ai, deadline, error);
    if (!fd) return {};
    // libssh expects a blocking socket: it treats EAGAIN as a fatal error.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

UniqueFd connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, Address* peer) {
    std::string where = host + ":" + std::to_string(port);
    // The port is checked before resolving, because getaddrinfo would accept "0" as a service.
    if (port <= 0 || port > 65535) throw Error("Cannot connect to " + where + ": invalid port");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG returns IPv6 addresses only when the host has an IPv6 address configured, and
    // likewise for IPv4.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw Error("Cannot connect to " + where + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    // There is one deadline for the whole loop, so a slow first address leaves less time for the
    // ones after it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string error = "no address";
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        UniqueFd fd = connectOne(*ai, deadline, error);
        if (!fd) continue;
        // peerAddress throws if the connection was reset in the meantime; the socket is then
        // closed by fd's destructor.
        if (peer) *peer = peerAddress(fd.get());
        return fd;
    }
    throw Error("Cannot connect to " + where + ": " + error);
}

} // namespace client::forward

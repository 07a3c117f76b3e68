/*
 * Reads a connected socket's peer with getpeername and turns it into an Address, with the host as
 * text and the port in host byte order. addressRepr then writes that Address in the log's tuple
 * form.
 */
#include "client/tunnel/ssh/address.h"

#include "client/core/error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace client::forward {

namespace {

Address toAddress(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    // Any family other than AF_INET6 is read as IPv4.
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        return {text, ntohs(in6.sin6_port), true};
    }
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
    ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    return {text, ntohs(in4.sin_port), false};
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
        throw Error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno));
    return toAddress(storage);
}

} // namespace client::forward

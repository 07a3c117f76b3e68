#pragma once
// A socket's peer as the forward's log lines show it.

#include <string>

namespace client::forward {

// A host and port as a socket reports them; `v6` marks an IPv6 peer.
struct Address {
    std::string host;
    int port = 0;
    bool v6 = false;
};

// The address written the way the log shows a socket address: ('127.0.0.1', 50432), or
// ('::1', 22, 0, 0) for IPv6.
std::string addressRepr(const Address& address);

// The peer of a connected socket; throws client::Error when it has none any more (after a reset).
Address peerAddress(int fd);

} // namespace client::forward

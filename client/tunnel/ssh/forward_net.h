#pragma once
// Socket helpers of the SSH forward: an owned descriptor, loopback listeners, outgoing connections with a
// time-out and peer addresses. Every descriptor is close-on-exec.

#include "client/core/error.h"
#include "client/core/net.h"

#include <chrono>
#include <string>

namespace client::forward {

using net::UniqueFd;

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

// A listening TCP socket on 127.0.0.1:port (SO_REUSEADDR, backlog SOMAXCONN). Throws PortInUse when the
// port is taken and client::Error for any other failure.
class PortInUse : public Error {
  public:
    using Error::Error;
};
UniqueFd listenLoopback(int port);

// A blocking TCP connection to host:port with TCP_NODELAY, made within `timeout`; tries every address the
// name resolves to. Throws client::Error with the reason.
UniqueFd connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, Address* peer);

// An eventfd to wake a poll() loop from other threads.
UniqueFd makeWakeFd();
void signalWakeFd(int fd);
void clearWakeFd(int fd);

} // namespace client::forward

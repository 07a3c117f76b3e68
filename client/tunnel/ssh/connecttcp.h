#pragma once
// The outgoing TCP connection an SSH session runs on, made the way libssh wants it.

#include "client/core/net.h"
#include "client/tunnel/ssh/address.h"

#include <chrono>
#include <string>

namespace client::forward {

using net::UniqueFd;

// A blocking, close-on-exec TCP connection to host:port with TCP_NODELAY, made within `timeout`; tries every
// address the name resolves to. `peer` receives the address connected to. Throws client::Error with the
// reason.
UniqueFd connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, Address* peer);

} // namespace client::forward

#pragma once
// The forward's local listener on the loopback address. The socket is close-on-exec.

#include "client/core/error.h"
#include "client/core/net.h"

namespace client::forward {

using net::UniqueFd;

// The port asked for is taken.
class PortInUse : public Error {
  public:
    using Error::Error;
};

// A listening TCP socket on 127.0.0.1:port (SO_REUSEADDR, backlog SOMAXCONN). Throws PortInUse when the
// port is taken and client::Error for any other failure.
UniqueFd listenLoopback(int port);

} // namespace client::forward

#pragma once
// SSH local port forward for connection scripts: `forward` logs in to an SSH server, listens on a port of
// 127.0.0.1 and carries every connection accepted there over that one SSH connection to a target host and
// port. A forward serves at least `waitTime` seconds and then stops once no forwarded connection is open;
// `clone` opens a further local port over the same SSH connection, which closes with its last holder.

#include "client/tunnel/ssh/forwardthread.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace client::forward {

// A port from 40000 to 49999.
int drawLocalPort();

// A listener on 127.0.0.1 at a drawn port; when that port is taken, the ports after it in the range (from
// 49999 on to 40000) are tried in turn. `port` receives the port listened on, or the drawn one with no
// listener when every port of the range is taken.
UniqueFd listenOnDrawnPort(int& port);

// Makes and starts a forward and waits until it has connected (status 1) or failed (status 2). Returns the
// thread and the local port it listens on.
std::pair<std::shared_ptr<ForwardThread>, int>
forward(const std::string& server, int port, const std::string& username, const std::string& password,
        const std::string& redirectHost, int redirectPort, std::optional<int> localPort = std::nullopt,
        WaitTime waitTime = 10);

} // namespace client::forward

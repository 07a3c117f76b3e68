#pragma once
// The WebSocket tunnel of connection scripts: a listener on a loopback port whose every accepted connection
// is relayed over a WebSocket connection of its own. Two relay classes share one WebSocket client: the
// event-driven relay (the default) and the select relay (builds with KVMR_WSTUNNEL_SELECT).

#include "client/tunnel/ws/closeconnection.h"
#include "client/tunnel/ws/constants.h"
#include "client/tunnel/ws/socketthread.h"
#include "client/tunnel/ws/timeout.h"
#include "client/tunnel/ws/wstunnellomondthread.h"
#include "client/tunnel/ws/wstunnelwebsocketthread.h"

#include <memory>
#include <optional>
#include <string>

namespace client::wstunnel {

// The relay class in use, chosen when the library is built.
const RelayClass& WSTunnel();

struct TunnelHandle {
    std::shared_ptr<SocketThread> thread;
    long long port;
};

// Opens a tunnel to `url` on 127.0.0.1 with the relay class in use and returns once its listener has left
// STATUS_INIT.
TunnelHandle wstunnel(const std::string& url, std::optional<long long> localPort = std::nullopt,
                      Timeout timeout = Timeout(CONNECTION_TTL));
// The same with a given relay class.
TunnelHandle openTunnel(const RelayClass& relayClass, const std::string& url,
                        std::optional<long long> localPort, Timeout timeout);

} // namespace client::wstunnel

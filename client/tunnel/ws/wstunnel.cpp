/*
 * Opens WebSocket tunnels. WSTunnel picks the relay class fixed at build time. openTunnel builds a
 * loopback SocketThread listener that hands its connections to that class, gives both the URL,
 * starts the listener and returns it with its port.
 */
#include "client/tunnel/ws/wstunnel.h"

#include "client/core/log.h"

namespace client::wstunnel {

namespace {
constexpr const char* LISTEN_IP = "127.0.0.1";
} // namespace

const RelayClass& WSTunnel() {
#if KVMR_WSTUNNEL_SELECT
    return WSTunnelWebsocketThread::relayClass;
#else
    return WSTunnelLomondThread::relayClass;
#endif
}

TunnelHandle wstunnel(const std::string& url, std::optional<long long> localPort, Timeout timeout) {
    return openTunnel(WSTunnel(), url, localPort, timeout);
}

TunnelHandle openTunnel(const RelayClass& relayClass, const std::string& url,
                        std::optional<long long> localPort, Timeout timeout) {
    auto listener = std::make_shared<SocketThread>(LISTEN_IP, localPort, timeout);
    listener->setOnConnect(&relayClass);
    relayClass.setUrl(url);
    // The tunnel keeps its own URL: a later tunnel does not redirect this one's connections.
    listener->setUrl(url);
    listener->start();
    // Each waitWhile lasts at most SLEEP_TIME seconds, so the status is checked again, with a log
    // line, until the listener leaves STATUS_INIT.
    while (listener->isStatus(STATUS_INIT)) {
        logger().debug("Wating for listening...");
        listener->waitWhile(STATUS_INIT, std::chrono::milliseconds(static_cast<int>(SLEEP_TIME * 1000)));
    }
    return {listener, listener->port()};
}

} // namespace client::wstunnel

#pragma once

#include "client/tunnel/ws/classurl.h"
#include "client/tunnel/ws/relay.h"
#include "client/tunnel/ws/relayclass.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace client::wstunnel {

// Carries its connection in one thread that waits on both sides together.
class WSTunnelWebsocketThread : public Relay, public ClassUrl<WSTunnelWebsocketThread> {
  public:
    static const RelayClass relayClass;

    // Connects to `url`, or to the class-wide URL as it is when the thread starts.
    WSTunnelWebsocketThread(int wsClientSocket, const std::optional<std::string>& url = std::nullopt);
    ~WSTunnelWebsocketThread() override;
    void start() override;

    struct Impl;

  private:
    void run();
    void close();
    std::unique_ptr<Impl> impl_;
};

} // namespace client::wstunnel

#pragma once

#include "client/tunnel/ws/classurl.h"
#include "client/tunnel/ws/relay.h"
#include "client/tunnel/ws/relayclass.h"

#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace client::wstunnel {

// Carries its connection over the event-driven client: an event thread runs the connection's events and moves
// the bytes both ways; the relay thread waits for the WebSocket, ends the relay and logs how it ended.
class WSTunnelLomondThread : public Relay, public ClassUrl<WSTunnelLomondThread> {
  public:
    static const RelayClass relayClass;

    // Connects to `url`, or to the class-wide URL when none is given. Throws when the URL is unusable.
    WSTunnelLomondThread(int wsClientSocket, const std::optional<std::string>& url = std::nullopt);
    ~WSTunnelLomondThread() override;
    void start() override;

    struct Impl;

  private:
    void run();
    void wstunnel();
    void close();
    void readWs();
    void writeLocal(std::function<void()> next);
    void readLocal();
    void sendLocal(const boost::system::error_code& ec, std::size_t got);
    void finish();
    std::unique_ptr<Impl> impl_;
};

} // namespace client::wstunnel

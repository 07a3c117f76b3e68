#pragma once

#include "client/tunnel/ssh/address.h"
#include "client/tunnel/ssh/wakefd.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace client::forward {

// The local server of a forward: accepts on its listening socket and hands every connection to a new
// connection thread. The listening socket is closed when serving ends.
class ForwardServer {
  public:
    explicit ForwardServer(UniqueFd listener);
    ~ForwardServer();
    Address serverAddress() const { return address_; }
    // Accepts until requestShutdown(); `handle` runs on the connection's own thread.
    void serveForever(const std::function<void(UniqueFd)>& handle);
    void requestShutdown(); // any thread, also before serveForever; returns at once
    void joinConnections(); // waits for every connection thread

  private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reapFinished();

    UniqueFd listener_;
    UniqueFd wake_;
    Address address_;
    std::atomic<bool> shutdownRequested_{false};
    std::vector<Connection> connections_; // serving thread only, then joinConnections
};

} // namespace client::forward

#pragma once

#include "client/tunnel/ssh/address.h"
#include "client/tunnel/ssh/wakefd.h"

#include <memory>
#include <string>

namespace client::forward {

class ForwardThread;
class Relay;
class SshConnection;
class StopEvent;

// The values every connection of one forward sees.
struct SubHandler {
    std::string chain_host;
    int chain_port = 0;
    std::shared_ptr<SshConnection> ssh_transport; // none when the forward's client never connected
    std::shared_ptr<StopEvent> event;
    ForwardThread* thread = nullptr;
};

// One accepted connection: counts it, opens a channel to the target, relays until either side ends or the
// forward stops, closes both ends and uncounts it (the last one out of a stoppable forward stops it).
class Handler {
  public:
    Handler(const SubHandler& values, UniqueFd request) : values_(values), request_(std::move(request)) {}
    void handle();
    // What the server does after handle: shut the connection down and close it, unless already closed.
    void finishRequest();

  private:
    void relay(const std::shared_ptr<Relay>& relay, const Address& peer);
    SubHandler values_;
    UniqueFd request_;
};

} // namespace client::forward

#pragma once

#include "client/tunnel/ws/constants.h"
#include "client/tunnel/ws/status.h"

#include <memory>

namespace client::wstunnel {

// A relay of one accepted connection; it owns that connection and keeps itself alive until its threads end.
class Relay : public Status, public std::enable_shared_from_this<Relay> {
  public:
    Relay() : Status(STATUS_INIT) {}
    virtual void start() = 0;
};

} // namespace client::wstunnel

#pragma once

#include <atomic>

namespace client::forward {

// A flag that is set once and never cleared.
class StopEvent {
  public:
    void set() { set_ = true; }
    bool isSet() const { return set_; }

  private:
    std::atomic<bool> set_{false};
};

} // namespace client::forward

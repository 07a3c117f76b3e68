#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace client::forward {

// A one-shot timer thread: runs its function once after the delay unless cancelled first.
class IdleTimer {
  public:
    IdleTimer(double seconds, std::function<void()> function);
    ~IdleTimer();
    void cancel();
    void join();

  private:
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool cancel_ = false;
    std::thread thread_;
};

} // namespace client::forward

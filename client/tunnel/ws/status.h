#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace client::wstunnel {

// One status number that several threads read and write. Waiters can sleep until it changes.
class Status {
  public:
    explicit Status(int status) : status_(status) {}
    virtual ~Status() = default;

    void setStatus(int status);
    int getStatus() const { return status_.load(); }
    bool isStatus(int status) const { return getStatus() == status; }

    // Sleeps at most `limit` while the status is `status`; true when it still is.
    bool waitWhile(int status, std::chrono::milliseconds limit);

  protected:
    // Sets `to` only while the status is `from`; false when it was something else.
    bool changeStatus(int from, int to);

  private:
    std::atomic<int> status_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace client::wstunnel

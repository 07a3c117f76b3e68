#pragma once
// Shared by the tunnel's sources only: thread start-up and the class-wide URL of a relay class.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace client::wstunnel::detail {

// Starts `body` on a new tunnel thread; the process waits for every tunnel thread before it ends. Throws
// std::system_error when no thread can be started.
void startTunnelThread(std::function<void()> body);

// A URL that several threads read and one writes; a reader sees the old text or the new one.
class SharedUrl {
  public:
    void set(const std::string& url) {
        std::lock_guard<std::mutex> lock(mutex_);
        url_ = url;
    }
    std::optional<std::string> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return url_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> url_;
};

} // namespace client::wstunnel::detail

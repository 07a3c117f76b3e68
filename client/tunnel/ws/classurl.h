#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace client::wstunnel {

// The URL of a relay class that its relays take when they are made without one of their own.
template <class RelayType> class ClassUrl {
  public:
    static void setUrl(const std::string& url) {
        std::lock_guard<std::mutex> lock(mutex_);
        url_ = url;
    }
    static std::optional<std::string> url() {
        std::lock_guard<std::mutex> lock(mutex_);
        return url_;
    }

  private:
    static inline std::mutex mutex_;
    static inline std::optional<std::string> url_;
};

} // namespace client::wstunnel

#pragma once

#include <optional>
#include <string>

namespace client::wstunnel {

// An accept time-out as the caller gave it: whole seconds, fractional seconds, or none (wait for ever).
class Timeout {
  public:
    Timeout() = default;
    Timeout(long long seconds) : seconds_(double(seconds)), whole_(true) {}
    Timeout(double seconds) : seconds_(seconds) {}
    const std::optional<double>& seconds() const { return seconds_; }
    bool whole() const { return whole_; }
    // "5", "0.5", "2.0" or "None", as the log shows it.
    std::string text() const;

  private:
    std::optional<double> seconds_;
    bool whole_ = false;
};

} // namespace client::wstunnel

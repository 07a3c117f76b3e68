#pragma once

#include <string>
#include <utility>

namespace client::forward {

// Seconds to serve at least, whole or fractional, with the text the log shows for them ("10", "0.5",
// "10.0").
class WaitTime {
  public:
    WaitTime(int seconds) : seconds_(seconds), text_(std::to_string(seconds)), whole_(true) {}
    WaitTime(double seconds); // written like a float: "10.0", "0.5"
    WaitTime(double seconds, std::string text, bool whole)
        : seconds_(seconds), text_(std::move(text)), whole_(whole) {}
    double seconds() const { return seconds_; }
    const std::string& text() const { return text_; }
    bool whole() const { return whole_; } // given as an integer

  private:
    double seconds_;
    std::string text_;
    bool whole_ = false;
};

} // namespace client::forward

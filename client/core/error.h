#pragma once
// The error type every component throws: its text is the message meant for the user (UTF-8).

#include <stdexcept>
#include <string>

namespace client {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace client

#pragma once
// A broker error that may go away: the step shows its text and asks again later.

#include "client/core/error.h"

#include <string>

namespace client {

class RetryException : public Error {
  public:
    using Error::Error;
};

// The text appended to a retryable error shown in the window.
inline const std::string MSG_TEXT_RETRY_ACCESS = "";

} // namespace client

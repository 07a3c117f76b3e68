#pragma once

#include "client/core/error.h"

namespace client::forward {

// A failure of the SSH connection: the log-in, the host key, or the session later on.
class SshError : public Error {
  public:
    using Error::Error;
};

} // namespace client::forward

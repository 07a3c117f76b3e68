#pragma once

#include "client/core/error.h"

namespace client::wstunnel {

// Ends a relay with a debug line carrying its text.
class CloseConnection : public Error {
  public:
    using Error::Error;
};

} // namespace client::wstunnel

#pragma once
// The user declined the broker's host: their choice, not a failure to report.

#include "client/core/clientexport.h"
#include "client/core/error.h"

#include <string>

namespace client {

class KVMR_CLIENT_EXPORT HostNotApproved : public Error {
  public:
    explicit HostNotApproved(const std::string& msg) : Error(msg) {}
};

} // namespace client

#pragma once
// The validators under the names other components use.

#include "client/validate/hash.h"
#include "client/validate/hostaddress.h"
#include "client/validate/int.h"

namespace client::validate {

using hostaddress = HostAddress;
using hostname = HostName;
using hostsocket = HostSocket;

} // namespace client::validate

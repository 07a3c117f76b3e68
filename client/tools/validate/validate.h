#pragma once
// The validators under the names other components use.

#include "client/tools/validate/hash.h"
#include "client/tools/validate/hostaddress.h"
#include "client/tools/validate/int.h"

namespace client::validate {

using hostaddress = HostAddress;
using hostname = HostName;
using hostsocket = HostSocket;

} // namespace client::validate

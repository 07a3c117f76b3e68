#pragma once
// An eventfd that other threads signal to wake a poll() loop.

#include "client/core/net.h"

namespace client::forward {

using net::UniqueFd;

// Non-blocking and close-on-exec; throws client::Error when none can be made.
UniqueFd makeWakeFd();
void signalWakeFd(int fd);
void clearWakeFd(int fd);

} // namespace client::forward

#pragma once
// The callback through which a receiver of a new server address reports that it could not use it.

#include <exception>
#include <functional>

namespace client::desktop {

using Failback = std::function<void(const std::exception& error)>;

} // namespace client::desktop

/*
 * Keeps the developer switch in an atomic flag that can only be turned on.
 */
#include "client/desktop/constants.h"

#include <atomic>

namespace client::desktop {

namespace {
std::atomic<bool> developSwitch{false};
}

bool developMode() {
    return developSwitch.load();
}

void enableDevelopMode() {
    developSwitch.store(true);
}

} // namespace client::desktop

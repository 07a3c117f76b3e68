#pragma once
// Helpers of the desktop suite: waiting on the event loop, the log file, a fresh settings file.

#include "client/store/store.h"

#include "support/eventwait.h"
#include "support/logrecords.h"

#include <cstdio>

namespace desktoptest {

using kvmr::test::LogTail;
using kvmr::test::waitFor;

inline void removeSettingsFile() {
    std::remove(client::store::Store::defaultConfigFile().c_str());
}

} // namespace desktoptest

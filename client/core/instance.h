#pragma once
// The single-instance guard of desktop and browser mode: `Instance(filename)` then `aleradyRunning()`.
// A lock file (client/linux/instance.h) everywhere but on Windows, a named mutex there
// (client/windows/instance.h). Keep the guard until the process ends.

#ifdef _WIN32
#include "client/core/windows/instance.h"
#else
#include "client/core/linux/instance.h"
#endif

namespace client {

#ifdef _WIN32
using Instance = NamedMutexInstance;
#else
using Instance = LockFileInstance;
#endif

} // namespace client

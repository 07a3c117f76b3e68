#pragma once
// Desktop mode's entry.

#include "client/app/startup.h"
#include "client/core/clientexport.h"
#include "client/core/options.h"

namespace client::desktop {

// Runs desktop mode to its end and answers the process's exit status.
KVMR_CLIENT_EXPORT int main(Options& args, application::Startup& startup);

} // namespace client::desktop

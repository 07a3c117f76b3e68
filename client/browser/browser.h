#pragma once
// Browser mode's entry: the broker's portal in a web view.

#include "client/app/startup.h"
#include "client/core/clientexport.h"
#include "client/core/options.h"

#include <QString>

namespace client::browser {

// Chooses the web view; the launcher calls it before any Qt application object exists, when "-b" or
// "--browser" is among the raw arguments. Throws client::Error "No WebEngine or WebKit found.".
KVMR_CLIENT_EXPORT void load();

// Runs browser mode to its end and answers the process's exit status.
KVMR_CLIENT_EXPORT int main(Options& args, application::Startup& startup);

} // namespace client::browser

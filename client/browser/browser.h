#pragma once
// Browser mode's entry.

#include "client/core/options.h"

namespace client::browser {

// Set-up done when the launcher loads browser mode, before any Qt application object exists.
void load();

// Runs browser mode to its end and answers the process's exit status.
int main(Options& args);

} // namespace client::browser

#pragma once
// The choice of the web view, made once when browser mode is loaded: the web-engine module, else the web-kit
// module, else "No WebEngine or WebKit found.". On Windows without the exact argument "--force" the
// placeholder view is used.

#include "client/browser/browserview.h"
#include "client/core/clientexport.h"

#include <string>
#include <vector>

namespace client::browser {

// File names of the modules in the order they are tried.
const std::vector<std::string>& viewModuleFiles();

// Loads the first module of `files` (paths) that loads and exports its entry; throws client::Error
// "No WebEngine or WebKit found." when none does. Errors of the module's own set-up pass on unchanged.
const ViewModule& loadViewModule(const std::vector<std::string>& files);

// The module chosen at load time; throws client::Error when chooseView has not run.
KVMR_CLIENT_EXPORT const ViewModule& chosenView();

// The first module of `paths` that loads becomes this process's choice; its set-up runs before the
// application object. Later calls answer the first choice.
KVMR_CLIENT_EXPORT const ViewModule& chooseView(const std::vector<std::string>& paths);

// The choice for this process: platform, raw arguments, then the modules beside libclient.so. Runs the chosen
// module's set-up before the application object. Later calls answer the first choice.
const ViewModule& chooseView();

} // namespace client::browser

// The developer start of the desktop mode: the developer switch on, its own command line, optionally the
// settings file in the log (passwords masked), then the desktop mode.

#include "launcheroptions.h"
#include "programmain.h"

#include "client/core/log.h"
#include "client/desktop/constants.h"
#include "client/desktop/desktop.h"
#include "client/store/store.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

int run(int& argc, char** argv) {
    client::desktop::enableDevelopMode();
    launcher::DeveloperOptions parsed;
    try {
        parsed = launcher::parseDeveloperOptions("KelvamoorDesktopDev",
                                                 std::vector<std::string>(argv + 1, argv + argc));
    } catch (const client::cmdline::ParseExit& exit) {
        std::cout << exit.out << std::flush;
        std::cerr << exit.err << std::flush;
        return exit.status;
    }
    if (parsed.cfg_dump) {
        client::store::Store store;
        // maskedText walks the whole content: every "password" at any depth shows as '*****'.
        client::logger().info("Dump settings: %s", client::store::maskedText(store.dump()));
    }
    client::Options& args = parsed.options;
    client::application::Startup startup{nullptr, &argc, argv};
    return client::desktop::main(args, startup);
}

} // namespace

int main(int argc, char** argv) {
    return launcher::programMain(argc, argv, run);
}

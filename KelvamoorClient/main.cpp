// The main program: start-up lines, the command line, and the choice of mode.

#include "connectionmode.h"
#include "launcheroptions.h"
#include "programmain.h"

#include "client/app/application.h"
#include "client/browser/browser.h"
#include "client/core/config.h"
#include "client/desktop/desktop.h"
#include "client/core/log.h"
#include "client/core/platforms.h"
#include "client/core/textforms.h"
#include "client/tools/tools.h"

#include <QApplication>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Looks at the raw arguments before parsing, from argv[1] on, and matches whole arguments only, so
// '-b' is found but a grouped '-fb' is not.
bool hasRawArgument(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// Keeps the part after the last '/', so '/opt/bin/KelvamoorClient' gives 'KelvamoorClient', as
// does a null argv0.
std::string programName(const char* argv0) {
    std::string path = argv0 ? argv0 : "KelvamoorClient";
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Broker discovery by DNS when no URL was given; answers the discovered URL.
std::optional<std::string> discoverBroker() {
    return client::tools::findBrokerAddress("https", client::tools::BROKER_NAMES,
                                            client::config().VDI_URL_DEFAULT)
        .url;
}

// Browser mode comes first and takes the discovered URL when none was given. Otherwise desktop
// mode runs when asked for or when there is still no URL, and connection mode runs only with a URL
// and neither flag.
int chooseMode(client::Options& args, client::application::Startup& startup) {
    using client::text::isEmpty;
    std::optional<std::string> discovered;
    if (isEmpty(args.url)) discovered = discoverBroker();
    if (args.browser) {
        if (isEmpty(args.url)) args.url = discovered;
        return client::browser::main(args, startup);
    }
    if (args.desktop || isEmpty(args.url)) return client::desktop::main(args, startup);
    return runConnectionMode(args, startup);
}

int run(int& argc, char** argv) {
    const client::Config& config = client::config();
    client::log::Logger& logger = client::logger();

    const bool browserRequested = hasRawArgument(argc, argv, {"--browser", "-b"});
    // Loaded before the application object is made, and create is told about it through
    // browserRequested.
    if (browserRequested) client::browser::load();

    logger.info("Initializing %s, version: %s", config.APPLICATION_TITLE, config.VERSION);
    logger.info("OS version: %s", client::platforms::osName());

    QApplication* app = nullptr;
    // Only browser and desktop requests get an application here. Otherwise startup carries
    // nullptr, and connection mode makes its own through reuseOrCreate.
    if (hasRawArgument(argc, argv, {"--browser", "-b", "--desktop"}))
        app = client::application::create(argc, argv, browserRequested);

    client::Options args;
    try {
        args = launcher::parseOptions(programName(argv[0]), std::vector<std::string>(argv + 1, argv + argc));
    } catch (const client::cmdline::ParseExit& exit) {
        std::cout << exit.out << std::flush;
        std::cerr << exit.err << std::flush;
        return exit.status;
    }
    client::application::Startup startup{app, &argc, argv};

    // Raised only once the options are parsed, so debug messages logged before this point do not
    // show even with -d.
    if (args.debug) logger.setLevel(client::log::DEBUG);
    return chooseMode(args, startup);
}

} // namespace

int main(int argc, char** argv) {
    return launcher::programMain(argc, argv, run);
}

#include "programmain.h"

#include "client/script/host.h"

#include <csignal>
#include <exception>
#include <iostream>

namespace launcher {

int programMain(int argc, char** argv, int (*run)(int& argc, char** argv)) {
    std::signal(SIGPIPE, SIG_IGN);
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    // The windows are gone and the application object still exists: the tunnel threads scripts started
    // are joined, then Python is finalised.
    client::script::Interpreter::shutdown();
    return status;
}

} // namespace launcher

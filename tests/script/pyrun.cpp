// Runs a Python file, or the text after -c, in the embedded script host with the package `client`, `tools`,
// `config` and `logger` in scope, so the script-facing API can be driven from the command line.
//   kvmr-pyrun -c 'print(repr(tools.cmd_exec("exit 3")))'
//   kvmr-pyrun script.py
// Exit status: 0, the code of SystemExit, or 1 after an uncaught exception (its traceback on stderr).

#include "client/core/error.h"
#include "client/script/host.h"

#include <QApplication>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

int usage() {
    std::cerr << "usage: kvmr-pyrun (-c TEXT | FILE)" << std::endl;
    return 2;
}

int exitStatusOf(const client::script::SnippetResult& r) {
    if (r.ok) return 0;
    if (r.errorType == "SystemExit") {
        if (r.error.empty() || r.error == "None") return 0;
        try {
            size_t used = 0;
            int code = std::stoi(r.error, &used);
            if (used == r.error.size()) return code;
        } catch (const std::exception&) {
        }
        std::cerr << r.error << std::endl;
        return 1;
    }
    std::cerr << r.traceback << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string code, filename;
    if (argc == 3 && std::string(argv[1]) == "-c") {
        code = argv[2];
        filename = "<string>";
    } else if (argc == 2 && argv[1][0] != '-') {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::cerr << "kvmr-pyrun: cannot open " << argv[1] << std::endl;
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        code = text.str();
        filename = argv[1];
    } else {
        return usage();
    }
    QApplication app(argc, argv);
    client::script::Interpreter::Scope python; // ended before the application object
    try {
        return exitStatusOf(client::script::runSnippet(code, filename));
    } catch (const client::Error& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

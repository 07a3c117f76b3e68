#pragma once
// The embedded CPython 3.11 that runs connection scripts, with the package `client` and every submodule of
// the registry in submodules.h ("client.tools", "client.ovx.tools" ...), so that both `import client.tools`
// and `from client import tools` work.
//
// Life of the interpreter:
//   - `Interpreter::start()` starts it once, lazily; every entry below calls it, so nothing else needs to.
//     Start it on the GUI thread (the thread that will also finish it). `Interpreter::prepare()` starts it
//     ahead of its first use and runs slow imports on a thread of their own; `start()` waits for them.
//     `Interpreter::preload()`, earlier still, initialises Python itself on that thread.
//     Afterwards that thread does NOT hold the GIL: the Qt event loop runs without it, and C++ code that
//     touches Python objects takes it with `pybind11::gil_scoped_acquire gil;` (PyQt takes it itself in its
//     slots).
//   - `Interpreter::shutdown()` at the normal end: after the event loop has returned and before the
//     QApplication (and the widgets scripts can reach) is destroyed. It joins the thread registry of
//     threads.h without the GIL, then finalises Python (atexit handlers, non-daemon Python threads).
//     `Interpreter::Scope` does this from its destructor: declare it after the QApplication in main().
//     Should a program not end it, the application object's end still settles it (`settle()` on the starting
//     thread): no thread of a preparation runs on while the process ends.
//
// The interpreter never reads PYTHONHOME, PYTHONPATH or other PYTHON* variables of the environment; sys.path
// starts with LIB_DIR and ends with PROJECT_DIR. SIGINT keeps the action it had before the start (the
// default ends the process), an uncaught exception in a Python callback (a Qt slot) is logged instead of
// aborting the program, and text files and standard streams use UTF-8.

#include "client/core/clientexport.h"

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

namespace client::script {

class KVMR_CLIENT_EXPORT Interpreter {
  public:
    // Starts the interpreter unless it runs, and waits for a preparation that is under way; throws
    // client::Error when it cannot start (also on every later call, when its set-up failed).
    static void start();
    // Starts the interpreter here and runs `work` with the GIL on a thread of its own, so that imports a
    // later run needs overlap with what the caller waits for meanwhile. Only the first call of the process
    // does anything. Failures are dropped: the run that needs the work meets them again.
    static void prepare(std::function<void()> work);
    // Starts the interpreter on a thread of its own, which then imports `modules` (ones that need no main
    // thread, such as the Qt bindings), while the caller goes on; the calling thread becomes the starting
    // thread, whose own part of the set-up runs at its next `prepare`, `start` or `shutdown`. Only a first
    // call before any other start does anything. Failures are dropped: the first use meets them again.
    static void preload(std::vector<std::string> modules);
    // On the starting thread: completes a start `preload` began and waits for the preparation under way, so
    // that what they log comes now (a program's last record is written after it). Starts nothing.
    static void settle();
    // Joins the registered threads, then finalises Python. Does nothing when it never started (the
    // threads are joined anyway). Call it on the thread that started the interpreter.
    static void shutdown();

    class Scope {
      public:
        Scope() = default;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { Interpreter::shutdown(); }
    };
};

// Outcome of running a piece of Python text.
struct SnippetResult {
    bool ok = false;       // the text ran to its end
    std::string result;    // str() of the name `result` when the text bound it at top level
    std::string errorType; // class name of the exception that ended it ("SystemExit", "ValueError" ...)
    std::string error;     // str() of that exception
    std::string traceback; // the formatted traceback of that exception
};

// Runs Python text (UTF-8) in a fresh namespace that holds the package `client` and, where registered,
// `tools` (client.tools), `config` (client.config) and `logger` (client.log.logger). Takes the GIL itself.
// For tests and the test runner; connection scripts run through the connection window with their own scope.
KVMR_CLIENT_EXPORT SnippetResult runSnippet(const std::string& code,
                                            const std::string& filename = "<snippet>");

// Runs the Python text of the resource `path` (":/client/connection/connectionscope.py"), compiled as
// `filename`, with `globals` as its global table. Call with the GIL held.
void runResource(const char* path, pybind11::handle globals, const std::string& filename);

// The module `name`, completed on its first use by running the resource `scope` in its namespace (the modules
// that scope imports exist by then); `marker` is a name the scope binds, which tells a completed module
// apart. Call with the GIL held.
pybind11::module_ completedModule(const char* name, const char* marker, const char* scope);

// An exception's traceback as Python prints it, without the last line end; a null part counts as None. Call
// with the GIL held.
std::string formatException(pybind11::handle type, pybind11::handle value, pybind11::handle traceback);

} // namespace client::script

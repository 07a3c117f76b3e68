#pragma once
// Runs a connection script in the scope every script relies on, and works off what it registered.
//
// The global table is the one name table of the module `client.connection`, shared by every script of the
// process; the local table is fresh per run and holds `parent`, the window running the script as a PyQt5
// QDialog subclass with the window's fields, widgets and operations.

#include <chrono>
#include <memory>
#include <string>

namespace client {

class KelvamoorConnection;

// The tasks, files and exit hooks one script registered with `otools`; released with the GIL.
struct ScriptEntries;

struct ScriptOutcome {
    enum class Kind { Returned, Retry, Failed, Exit };
    Kind kind = Kind::Returned;
    std::string text;   // the error's text (Retry, Failed)
    std::string trace;  // its traceback, for the log (Failed)
    int exitStatus = 0; // the status a script asked the process to end with (Exit)
    std::shared_ptr<ScriptEntries> entries;
};

// Runs `text` on the GUI thread; the entries the script added to otools' registries are taken out of them
// and handed back, so another connection never works them off.
ScriptOutcome runConnectionScript(KelvamoorConnection& window, const std::string& text);

// Off the GUI thread: waits for the tasks, then, when there are files, pauses and deletes them.
void waitForTasksAndUnlink(const std::shared_ptr<ScriptEntries>& entries, std::chrono::milliseconds pause);

// On the GUI thread: calls the exit hooks in order; the first failure stops them and is dropped.
void runExitHooks(const std::shared_ptr<ScriptEntries>& entries);

} // namespace client

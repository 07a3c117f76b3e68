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

// What one script run registered with `otools`: the entries added since it started, by the script, its
// callbacks or code that cannot be told apart from them, that no other run's clean-up has taken. Its clean-up
// takes them when it comes to each list, so entries registered after the script returned count too.
struct ScriptRun;

struct ScriptOutcome {
    enum class Kind { Returned, Retry, Failed, Exit };
    Kind kind = Kind::Returned;
    std::string text;               // the error's text (Retry, Failed)
    std::string trace;              // its traceback, for the log (Failed)
    int exitStatus = 0;             // the status a script asked the process to end with (Exit)
    std::shared_ptr<ScriptRun> run; // none when the script host could not start
};

// On the GUI thread, ahead of the first run: starts the script host and makes the scope off the GUI thread,
// while the window waits for the broker. Later calls do nothing.
void prepareConnectionScope();

// Runs `text` on the GUI thread. Throws nothing: a failure of the host itself is a Failed outcome too.
ScriptOutcome runConnectionScript(KelvamoorConnection& window, const std::string& text);

// Off the GUI thread: waits for the tasks (also those registered meanwhile), then, when there are files,
// pauses and deletes them. Errors are dropped.
void waitForTasksAndUnlink(const std::shared_ptr<ScriptRun>& run, std::chrono::milliseconds pause);

// On the GUI thread: calls the exit hooks in order; the first failure stops them and is dropped. The run's
// registrations end here: later ones belong to whichever clean-up comes next.
void runExitHooks(const std::shared_ptr<ScriptRun>& run);

} // namespace client

#pragma once
// Runs a connection script in the scope every script relies on, and works off what it registered.
//
// The global table is the one name table of the module `client.connection`, shared by every script of the
// process; the local table is fresh per run and holds `parent`, the window running the script as a PyQt5
// QDialog subclass with the window's fields, widgets and operations.

#include "client/core/clientexport.h"
#include "client/script/scriptoutcome.h"

#include <chrono>
#include <memory>
#include <string>

namespace client {

class KelvamoorConnection;

// What one script run registered with `otools`: the entries added since it started, by the script, its
// callbacks or code that cannot be told apart from them, that no other run's clean-up has taken. Its clean-up
// takes them when it comes to each list, so entries registered after the script returned count too.
struct ScriptRun;

// On the GUI thread, ahead of the first run: starts the script host and makes the scope off the GUI thread,
// while the window waits for the broker. Later calls do nothing.
void prepareConnectionScope();
// On the GUI thread, earlier still (before the window is made): starts Python and imports the Qt bindings of
// the scope off the GUI thread; `prepareConnectionScope` then completes the start. Later calls do nothing.
KVMR_CLIENT_EXPORT void preloadConnectionScope();
// On the GUI thread, before the last record of the program: finishes what the two above began, so that
// nothing they log comes after it.
KVMR_CLIENT_EXPORT void settleConnectionScope();

// Runs `text` on the GUI thread with `parent` bound to `window`; `run` receives the run's registrations (none
// when the script host could not start). The scope's RetryException comes back `matched`. Throws nothing: a
// failure of the host itself is raised too.
script::ScriptOutcome runConnectionScript(KelvamoorConnection& window, const std::string& text,
                                          std::shared_ptr<ScriptRun>& run);

// Off the GUI thread: waits for the tasks (also those registered meanwhile), then, when there are files,
// pauses and deletes them. Errors are dropped.
void waitForTasksAndUnlink(const std::shared_ptr<ScriptRun>& run, std::chrono::milliseconds pause);

// On the GUI thread: calls the exit hooks in order; the first failure stops them and is dropped. The run's
// registrations end here: later ones belong to whichever clean-up comes next.
void runExitHooks(const std::shared_ptr<ScriptRun>& run);

} // namespace client

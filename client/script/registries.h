#pragma once
// The exit-time registries of a script-facing module (`client.tools`, `client.ovx.tools`): tasks to wait
// for, files to delete and callables to run once a connection script has returned. They are Python lists
// in the module, `_unlinkFiles`, `_tasksToWait` and `_execBeforeExit`, so scripts can read them too.
//
// Working a registry off removes each entry as it is dealt with: a later call (a later connection in the
// same process) does not wait, delete or call again for what an earlier one handled. Order and error rules:
//   waitForTasks   joins an entry that has `join`, else waits for one that has `wait`, else passes it over;
//                  an ordinary error (Exception) of one entry is ignored.
//   unlinkFiles    pauses (5 s) when the list is not empty, then deletes each name as a file; ordinary
//                  errors are ignored.
//   execBeforeExit calls each entry without arguments; the first failure propagates and the entries after
//                  it stay for the next call.
// SystemExit, KeyboardInterrupt and other BaseExceptions always propagate.
//
// After an add operation has appended its entry it calls the module's `_onRegister(listName, entry)` unless
// that is None (as it starts): the layer that works a registry off learns who registered what.
//
// The C++ entries take the GIL themselves (callable with or without it) and release it while they pause;
// Thread.join and Popen.wait release it while they wait. The list passed must stay alive during the call.

#include <pybind11/pybind11.h>

#include <chrono>

namespace client::script::registries {

// Adds the three empty lists, `_onRegister` and the six operations addFileToUnlink(filename), unlinkFiles(),
// addTaskToWait(taks), waitForTasks(), addExecBeforeExit(fnc), execBeforeExit() to `module`.
void bind(pybind11::module_& module);

void waitForTasks(pybind11::handle tasks);
void unlinkFiles(pybind11::handle files, std::chrono::milliseconds pause = std::chrono::seconds(5));
void execBeforeExit(pybind11::handle hooks); // throws pybind11::error_already_set

} // namespace client::script::registries

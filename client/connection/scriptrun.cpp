/*
 * Ties a run to a Python record made by the module's _Run. runConnectionScript makes the record
 * and has it adopt the code. waitForTasksAndUnlink and runExitHooks later claim, from each otools
 * registry, only the entries that belong to the run. end takes the record out of the live list, so
 * later registrations fall to another run. claim checks each registry against the record's
 * before-snapshot and owner pairs, and writes back what it keeps.
 */
#include "client/connection/scriptrun.h"

#include "client/connection/connection.h"
#include "client/connection/windowface.h"
#include "client/script/host.h"
#include "client/script/keptobject.h"
#include "client/script/qtbridge.h"
#include "client/script/registries.h"
#include "client/script/scriptrunner.h"

#include <pybind11/pybind11.h>

#include <QDialog>

#include <algorithm>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace client {

// The Python record of one run (`_Run` below); its registrations end when the last holder lets go.
struct ScriptRun {
    script::KeptObject record;
    // Dropping the last holder ends the run too, but only while Python is still initialized.
    ~ScriptRun() {
        if (!Py_IsInitialized()) return;
        py::gil_scoped_acquire gil;
        end();
    }
    // Later registrations are no longer this run's.
    void end() {
        if (!record.object) return;
        py::list live = record.object.attr("live");
        // Matched by identity, and only the first match is removed.
        for (size_t i = 0; i < live.size(); ++i)
            if (PyList_GET_ITEM(live.ptr(), Py_ssize_t(i)) == record.object.ptr()) {
                PySequence_DelItem(live.ptr(), Py_ssize_t(i));
                break;
            }
    }
};

namespace {

// Takes out of `otools.<name>` the entries that belong to `run`: those added since it started, unless
// another run still waiting for its clean-up registered them. Runs no Python code, so no other thread
// registers or takes entries meanwhile.
py::list claim(py::handle run, const char* name) {
    py::list registry = run.attr("lists")[name];
    py::list owners = run.attr("owners")[name];
    py::list live = run.attr("live");
    // These are the entries present before the run started; each match is erased once, so a
    // duplicate of one added later still counts as the run's.
    std::vector<PyObject*> earlier;
    for (py::handle entry : py::list(run.attr("before")[name]))
        earlier.push_back(entry.ptr());
    // Each owner pair matches at most one registry entry, so two identical entries need two
    // separate pairs.
    std::vector<bool> used(owners.size(), false);
    py::list kept, keptOwners, taken;
    for (py::handle entry : registry) {
        py::handle owner, pair;
        for (size_t i = 0; i < owners.size(); ++i) {
            PyObject* candidate = PyList_GET_ITEM(owners.ptr(), Py_ssize_t(i));
            if (!used[i] && PyTuple_GET_ITEM(candidate, 0) == entry.ptr()) {
                used[i] = true;
                pair = candidate;
                owner = PyTuple_GET_ITEM(candidate, 1);
                break;
            }
        }
        auto before = std::find(earlier.begin(), earlier.end(), entry.ptr());
        bool mine = before == earlier.end();
        if (!mine)
            earlier.erase(before);
        else if (owner && !owner.is_none() && !owner.is(run))
            for (py::handle other : live)
                if (other.is(owner)) mine = false;
        if (mine) {
            taken.append(entry);
        } else {
            kept.append(entry);
            if (pair) keptOwners.append(pair);
        }
    }
    // The contents are replaced in place, so every holder of these list objects sees the change.
    PyList_SetSlice(registry.ptr(), 0, PY_SSIZE_T_MAX, kept.ptr());
    PyList_SetSlice(owners.ptr(), 0, PY_SSIZE_T_MAX, keptOwners.ptr());
    return taken;
}

} // namespace

void preloadConnectionScope() {
    script::Interpreter::preload({"PyQt5.sip", "PyQt5.QtCore", "PyQt5.QtGui", "PyQt5.QtWidgets"});
}

void settleConnectionScope() {
    script::Interpreter::settle();
}

void prepareConnectionScope() {
    script::Interpreter::prepare([] { connectionModule(); });
}

script::ScriptOutcome runConnectionScript(KelvamoorConnection& window, const std::string& text,
                                          std::shared_ptr<ScriptRun>& run) {
    auto failed = [](const std::string& text) {
        script::ScriptOutcome outcome;
        // Failures of the host or the scope come back as Raised, with the text standing as the
        // trace until a traceback is known.
        outcome.kind = script::ScriptOutcome::Kind::Raised;
        outcome.text = outcome.trace = text;
        return outcome;
    };
    try {
        script::Interpreter::start();
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    py::gil_scoped_acquire gil;
    try {
        py::module_ module = connectionModule();
        // Set before the script starts, so the caller gets the run even when the script fails.
        run = std::make_shared<ScriptRun>();
        run->record.object = module.attr("_Run")();
        // The window goes to _wrap by address, as its QDialog base.
        py::object parent = module.attr("_wrap")(script::addressOf(static_cast<QDialog*>(&window)));
        return script::runScript(
            module, parent, text, [&run](const py::object& code) { run->record.object.attr("adopt")(code); },
            module.attr("RetryException"));
    } catch (py::error_already_set& e) {
        // The scope itself could not be made or read.
        script::ScriptOutcome outcome = failed(py::str(e.value()).cast<std::string>());
        outcome.trace = script::formatException(e.type(), e.value(), e.trace());
        return outcome;
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

void waitForTasksAndUnlink(const std::shared_ptr<ScriptRun>& run, std::chrono::milliseconds pause) {
    if (!run) return;
    py::gil_scoped_acquire gil;
    py::handle record = run->record.object;
    try {
        // A task may register more while the clean-up waits for it.
        for (py::list tasks = claim(record, "_tasksToWait"); tasks.size() > 0;
             tasks = claim(record, "_tasksToWait"))
            script::registries::waitForTasks(tasks);
    } catch (...) {
    }
    try {
        py::list files = claim(record, "_unlinkFiles");
        if (files.size() == 0) return;
        {
            // The GIL is released for the pause so other threads can run Python; files registered
            // meanwhile are claimed right after and deleted with the rest, with no second pause.
            py::gil_scoped_release release;
            std::this_thread::sleep_for(pause);
        }
        for (py::handle late : claim(record, "_unlinkFiles"))
            files.append(late);
        script::registries::unlinkFiles(files, std::chrono::milliseconds(0));
    } catch (...) {
    }
}

void runExitHooks(const std::shared_ptr<ScriptRun>& run) {
    if (!run) return;
    py::gil_scoped_acquire gil;
    try {
        script::registries::execBeforeExit(claim(run->record.object, "_execBeforeExit"));
    } catch (...) {
        // The first failure ends the hooks; the clean-up goes on without a word.
    }
    // Ended even when a hook fails; once out of live, entries owned by this run count for
    // whichever run claims next.
    run->end();
}

} // namespace client

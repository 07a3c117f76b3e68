/*
 * Keeps three Python lists on a module: files to delete, tasks to wait for, and callables to run
 * before exit. Scripts append to them through the add functions, which also call the module's
 * `_onRegister` attribute, if set, with the list's attribute name and the entry. The drain
 * functions pop entries from the front, so entries are handled in the order they were added and
 * each is handled once. The drain functions take the GIL themselves, so C++ code can call them
 * without holding it.
 */
#include "client/script/registries.h"

#include <thread>

namespace py = pybind11;

namespace client::script::registries {

namespace {

// Removes and answers the first entry, or nothing when the list is empty.
py::object takeFirst(py::handle list) {
    // A null `py::object` is false in the callers' while conditions and ends their loops. A popped
    // None is a real object and does not end them.
    if (py::len(list) == 0) return py::object();
    return list.attr("pop")(0);
}

// Ordinary errors (Exception) are dropped; interrupts and exit requests travel on.
template <typename F> void ignoringOrdinaryErrors(F&& work) {
    try {
        work();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// getattr(obj, name, None) that, unlike hasattr(), lets errors other than AttributeError through.
py::object attributeOrNone(py::handle object, const char* name) {
    PyObject* value = PyObject_GetAttrString(object.ptr(), name);
    // `GetAttrString` returns a new reference, which is stolen so it is released once.
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
}

} // namespace

void waitForTasks(py::handle tasks) {
    py::gil_scoped_acquire gil;
    while (py::object task = takeFirst(tasks)) {
        ignoringOrdinaryErrors([&] {
            // `join` is preferred over `wait`. An entry with neither is dropped, and an ordinary
            // error from either call is ignored.
            py::object join = attributeOrNone(task, "join");
            if (!join.is_none()) {
                join();
                return;
            }
            py::object wait = attributeOrNone(task, "wait");
            if (!wait.is_none()) wait();
        });
    }
}

void unlinkFiles(py::handle files, std::chrono::milliseconds pause) {
    py::gil_scoped_acquire gil;
    // The pause happens only when there is something to delete, and the GIL is released while
    // sleeping.
    if (py::len(files) == 0) return;
    {
        py::gil_scoped_release release;
        std::this_thread::sleep_for(pause);
    }
    py::object unlink = py::module_::import("os").attr("unlink");
    while (py::object name = takeFirst(files)) {
        // A file that cannot be deleted, for example because it is already gone, is skipped and
        // the rest are still tried.
        ignoringOrdinaryErrors([&] { unlink(name); });
    }
}

void execBeforeExit(py::handle hooks) {
    py::gil_scoped_acquire gil;
    // Hooks are not guarded, so the first error propagates and later hooks stay in the list.
    while (py::object hook = takeFirst(hooks))
        hook();
}

void bind(py::module_& module) {
    py::list files, tasks, hooks;
    module.attr("_unlinkFiles") = files;
    module.attr("_tasksToWait") = tasks;
    module.attr("_execBeforeExit") = hooks;
    module.attr("_onRegister") = py::none();
    auto adder = [module](py::list list, const char* name) {
        return [module, list, name](py::object entry) mutable {
            list.append(entry);
            // `_onRegister` is read from the module on each add, so a script may set it at any
            // time.
            py::object observer = module.attr("_onRegister");
            if (!observer.is_none()) observer(name, entry);
        };
    };
    module.def("addFileToUnlink", adder(files, "_unlinkFiles"), py::arg("filename"));
    module.def("unlinkFiles", [files] { unlinkFiles(files); });
    module.def("addTaskToWait", adder(tasks, "_tasksToWait"), py::arg("taks"));
    module.def("waitForTasks", [tasks] { waitForTasks(tasks); });
    module.def("addExecBeforeExit", adder(hooks, "_execBeforeExit"), py::arg("fnc"));
    module.def("execBeforeExit", [hooks] { execBeforeExit(hooks); });
}

} // namespace client::script::registries

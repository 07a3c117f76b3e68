/*
 * Runs a connection script inside a try that turns every Python error into a ScriptOutcome.
 * exitStatusOf maps a SystemExit's code to a process status, and both runScript and
 * handleCallbackError use it. Only Python errors (error_already_set) are caught; a C++ exception
 * of any other kind, for instance one thrown by `adopt`, leaves runScript.
 */
#include "client/script/scriptrunner.h"

#include "client/script/host.h"

#include <QCoreApplication>

#include <iostream>

namespace py = pybind11;

namespace client::script {

ScriptOutcome runScript(const py::module_& scope, const py::object& parent, const std::string& text,
                        const std::function<void(const py::object& code)>& adopt, py::handle distinguished) {
    ScriptOutcome outcome;
    try {
        py::dict locals;
        locals["parent"] = parent;
        py::module_ builtins = py::module_::import("builtins");
        // Compiling separately from exec lets `adopt` see the code object before it runs; a syntax
        // error is thrown here and ends up as Raised.
        py::object code = builtins.attr("compile")(py::str(text), "<connection script>", "exec");
        if (adopt) adopt(code);
        builtins.attr("exec")(code, scope.attr("__dict__"), locals);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_SystemExit)) {
            outcome.kind = ScriptOutcome::Kind::Exit;
            outcome.exitStatus = exitStatusOf(e.value());
        } else if (e.matches(PyExc_Exception)) {
            outcome.kind = ScriptOutcome::Kind::Raised;
            outcome.type = py::str(e.type().attr("__name__")).cast<std::string>();
            outcome.text = py::str(e.value()).cast<std::string>();
            outcome.trace = formatException(e.type(), e.value(), e.trace());
            // An empty `distinguished` handle never matches.
            outcome.matched = distinguished && e.matches(distinguished);
        } else {
            // An interrupt is never swallowed: the process ends.
            outcome.kind = ScriptOutcome::Kind::Exit;
            outcome.exitStatus = 1;
        }
    }
    return outcome;
}

int exitStatusOf(py::handle systemExit) {
    py::object code = systemExit.attr("code");
    if (code.is_none()) return 0;
    // A bool code also passes this check, since bool is a subclass of int in Python:
    // sys.exit(True) gives 1.
    if (py::isinstance<py::int_>(code)) return code.cast<int>();
    // Any other code, e.g. sys.exit("bye"), prints "bye" to the error stream and gives 1.
    std::cerr << py::str(code).cast<std::string>() << std::endl;
    return 1;
}

void handleCallbackError(py::error_already_set& error) {
    if (error.matches(PyExc_SystemExit)) {
        QCoreApplication::exit(exitStatusOf(error.value()));
        return;
    }
    py::module_::import("sys").attr("excepthook")(error.type(), error.value(), error.trace());
}

} // namespace client::script

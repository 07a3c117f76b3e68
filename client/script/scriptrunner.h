#pragma once
// Runs a broker's connection script: compiled as "<connection script>", its global table the name table of
// the module that gives it its scope (a name it declares global lands there), a fresh local table holding
// `parent`. A request to end the process (SystemExit, an interrupt) is no error of the script: the caller
// ends the process with its status.

#include "client/script/scriptoutcome.h"

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace client::script {

// Call with the GIL held. `adopt` sees the compiled code before it runs; errors of compiling count as raised.
ScriptOutcome runScript(const pybind11::module_& scope, const pybind11::object& parent,
                        const std::string& text,
                        const std::function<void(const pybind11::object& code)>& adopt = {},
                        pybind11::handle distinguished = {});

// The exit status a SystemExit asks for: its code, 0 for None, 1 (the text on the error stream) otherwise.
int exitStatusOf(pybind11::handle systemExit);

// An error escaping a Python callback that Qt runs: an exit request ends the event loop, anything else is
// reported like any uncaught error of script code.
void handleCallbackError(pybind11::error_already_set& error);

} // namespace client::script

// `client.log.logger`: the program's logger as scripts call it. Messages merge their arguments with
// Python's own "%" operator, as Python logging does, and each record carries the calling Python thread's
// name. A message whose arguments do not fit is reported on standard error and dropped.

#include "client/core/log.h"
#include "client/script/submodules.h"

#include <unistd.h>

namespace py = pybind11;

namespace client::script {

namespace {

// ScriptLogger holds no state. Every method it exposes acts on the process-wide `logger()`, so the
// one instance stored in the module only gives scripts attribute syntax.
class ScriptLogger {};

// Takes the exception being handled through `traceback.format_exc`. Trailing newlines are
// stripped, so the text ends at its last line.
std::string currentTraceback() {
    std::string text = py::module_::import("traceback").attr("format_exc")().cast<std::string>();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Formats one given exception instance with its own traceback. The list of lines from
// `format_exception` is joined into one string and trimmed the same way.
std::string formatException(py::handle error) {
    py::object lines = py::module_::import("traceback").attr("format_exception")(error);
    std::string text = py::str("").attr("join")(lines).cast<std::string>();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The error description an `exc_info` keyword asks for: an exception instance, or any true value for the
// exception being handled.
std::string requestedErrorText(const py::kwargs& options) {
    // Only the keyword names of Python logging's methods are accepted. `stack_info`, `stacklevel`
    // and `extra` pass this check but have no further effect here; any other name raises
    // TypeError.
    for (auto item : options) {
        std::string key = item.first.cast<std::string>();
        if (key != "exc_info" && key != "stack_info" && key != "stacklevel" && key != "extra")
            throw py::type_error("unexpected keyword argument '" + key + "'");
    }
    if (!options.contains("exc_info")) return {};
    py::object info = options["exc_info"];
    // An exception instance is formatted on its own. Otherwise the value's truth decides:
    // `exc_info=True` attaches the current traceback, while False, None or 0 give empty text,
    // meaning no error is attached.
    if (py::isinstance(info, py::handle(PyExc_BaseException))) return formatException(info);
    return py::bool_(info) ? currentTraceback() : std::string();
}

// Writes straight to file descriptor 2, bypassing the logger, so a broken message cannot recurse
// into logging. The loop resends the remainder after a partial write; a zero or failed write ends
// it silently.
void reportUnformattable(const py::error_already_set& e, py::handle message, py::handle args) {
    std::string text = "--- Logging error ---\n" + std::string(e.what()) +
                       "\nMessage: " + py::repr(message).cast<std::string>() +
                       "\nArguments: " + py::repr(args).cast<std::string>() + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
}

void emit(int level, const py::object& message, const py::args& args, std::string errorText) {
    log::Logger& target = logger();
    // The level check comes before formatting, so a disabled level never runs `%` and a bad format
    // at that level goes unreported.
    if (!target.isEnabledFor(level)) return;
    std::string text;
    try {
        py::object merged = py::str(message);
        // With no arguments the message is only passed through str(), so "100%" logs literally
        // instead of failing.
        if (py::len(args) > 0) {
            py::object values = args;
            py::object mapping = py::module_::import("collections.abc").attr("Mapping");
            // A single non-empty mapping becomes the `%` operand, as in Python logging:
            // `info("%(user)s", {"user": "a"})` logs "a". An empty dict stays inside the args
            // tuple, so "%s" gives "{}".
            if (py::len(args) == 1 && py::isinstance(args[0], mapping) && py::bool_(args[0]))
                values = args[0];
            merged = merged.attr("__mod__")(values);
        }
        text = merged.cast<std::string>();
    } catch (py::error_already_set& e) {
        // Only Exception subclasses count as unformattable; KeyboardInterrupt and SystemExit
        // propagate to the script.
        if (!e.matches(PyExc_Exception)) throw;
        reportUnformattable(e, message, args);
        return;
    }
    std::string pythonThread =
        py::module_::import("threading").attr("current_thread")().attr("name").cast<std::string>();
    std::string ownName = log::threadName();
    // The logger's thread name is swapped for the Python thread's name just for this write and
    // then restored, so the record names the script thread.
    log::setThreadName(pythonThread);
    target.write(level, text, errorText);
    log::setThreadName(ownName);
}

int levelNumber(const py::object& level) {
    // Any int is used as is, including numbers missing from the table, such as 25.
    if (py::isinstance<py::int_>(level)) return level.cast<int>();
    if (py::isinstance<py::str>(level)) {
        std::string name = level.cast<std::string>();
        static const std::pair<const char*, int> names[] = {{"CRITICAL", 50}, {"FATAL", 50},   {"ERROR", 40},
                                                            {"WARN", 30},     {"WARNING", 30}, {"INFO", 20},
                                                            {"DEBUG", 10},    {"NOTSET", 0}};
        // Matching is case-sensitive: "INFO" gives 20, while "info" raises ValueError.
        for (const auto& [known, number] : names)
            if (name == known) return number;
        throw py::value_error("Unknown level: " + py::repr(level).cast<std::string>());
    }
    throw py::type_error("Level not an integer or a valid string: " + py::repr(level).cast<std::string>());
}

void initLog(py::module_& module) {
    // `at(level)` makes one method per level. Extra positional arguments are the format arguments,
    // and keywords go through `requestedErrorText`.
    auto at = [](int level) {
        return
            [level](ScriptLogger&, const py::object& message, const py::args& args,
                    const py::kwargs& options) { emit(level, message, args, requestedErrorText(options)); };
    };
    py::class_<ScriptLogger>(module, "Logger")
        .def("debug", at(log::DEBUG), py::arg("msg"))
        .def("info", at(log::INFO), py::arg("msg"))
        .def("warning", at(log::WARNING), py::arg("msg"))
        .def("warn", at(log::WARNING), py::arg("msg"))
        .def("error", at(log::ERROR), py::arg("msg"))
        .def(
            "exception",
            [](ScriptLogger&, const py::object& message, const py::args& args, const py::kwargs& options) {
                // Unlike the other levels, `exception` attaches the current traceback when
                // `exc_info` is absent. An explicit `exc_info=False` still suppresses it.
                std::string errorText =
                    options.contains("exc_info") ? requestedErrorText(options) : currentTraceback();
                emit(log::ERROR, message, args, errorText);
            },
            py::arg("msg"))
        .def(
            "setLevel", [](ScriptLogger&, const py::object& level) { logger().setLevel(levelNumber(level)); },
            py::arg("level"))
        .def_property_readonly("name", [](ScriptLogger&) { return logger().name(); });
    module.attr("logger") = ScriptLogger();
}

SubmoduleRegistration registration("log", &initLog);

} // namespace

} // namespace client::script

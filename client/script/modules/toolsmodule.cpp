/*
 * Binds local-machine operations into Python modules. Each define function adds its functions to
 * whatever module it is given, so the same bindings serve `client.tools` (built by `initTools`
 * below) and any other module that calls them. Every binding converts Python arguments while
 * holding the GIL, runs the blocking `localtools` or `client::tools` call inside a GIL-released
 * block, and converts the result once the GIL is back. `localtools::SystemError` and
 * `MissingVariable` are turned into OSError and KeyError by a translator that the first define
 * function to call `registerErrorTranslation` installs for the whole process.
 */
#include "client/script/modules/toolsmodule.h"

#include "client/tools/localtools.h"
#include "client/script/registries.h"
#include "client/script/submodules.h"
#include "client/tools/tools.h"

#include <pybind11/stl.h>

#include <cstring>
#include <mutex>

namespace py = pybind11;

namespace client::script::tools {

namespace {

// A path argument as Python's own file functions take it: str, bytes or os.PathLike, as the file system's
// bytes (a name that is no UTF-8 reaches the file system as it is, and fails there if it must).
std::string pathText(py::handle path) {
    // `os.fsencode` accepts str, bytes or an os.PathLike and raises TypeError for anything else.
    // The bytes are kept as they are, for example "/tmp/a" becomes "/tmp/a" and surrogate escapes
    // turn back into their original bytes.
    return py::module_::import("os").attr("fsencode")(path).cast<py::bytes>().cast<std::string>();
}

// A path from the file system as Python names it (undecodable bytes as surrogate escapes).
py::object pathObject(const std::string& path) {
    return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

void registerErrorTranslation() {
    // Several define functions call this, and two modules may be built, but the translator must be
    // registered only once.
    static std::once_flag once;
    std::call_once(once, [] {
        py::register_exception_translator([](std::exception_ptr error) {
            try {
                // Exception types not caught below escape this translator, so pybind11 passes them
                // on to its other translators.
                if (error) std::rethrow_exception(error);
            } catch (const localtools::SystemError& e) {
                // OSError(errno, strerror[, filename]) picks the subclass (FileNotFoundError ...) itself
                py::object oserror =
                    e.filename().empty()
                        ? py::reinterpret_borrow<py::object>(PyExc_OSError)(e.code(), std::strerror(e.code()))
                        : py::reinterpret_borrow<py::object>(PyExc_OSError)(e.code(), std::strerror(e.code()),
                                                                            pathObject(e.filename()));
                // The exception is raised with the built object's own type. OSError(2, ...)
                // constructs a FileNotFoundError, and Python sees that subclass rather than plain
                // OSError.
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(oserror.ptr())), oserror.ptr());
            } catch (const localtools::MissingVariable& e) {
                PyErr_SetObject(PyExc_KeyError, py::str(e.name()).ptr());
            }
        });
    });
}

// Exception-derived Python errors and values that do not fit a C++ type both become false.
// BaseException-only errors such as KeyboardInterrupt still propagate.
template <typename F> bool falseOnOrdinaryError(F&& work) {
    try {
        return work();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    } catch (const py::cast_error&) { // a value no C++ type holds, such as a port of 2**70
        return false;
    }
}

} // namespace

void defineCmdExec(py::module_& module) {
    registerErrorTranslation();
    module.def(
        "cmd_exec",
        [](const std::string& cmd, py::object cwd) {
            std::optional<std::string> directory;
            // With no cwd, `runShell` gets no directory.
            if (!cwd.is_none()) directory = pathText(cwd);
            localtools::ShellOutcome shell;
            {
                // The GIL is released while the command runs, so other Python threads keep going
                // until it exits.
                py::gil_scoped_release release;
                shell = localtools::runShell(cmd, directory);
            }
            // strict UTF-8: output that is not fails here, once the command has ended
            py::object out = py::bytes(shell.out).attr("decode")("utf-8");
            py::object err = py::bytes(shell.err).attr("decode")("utf-8");
            // The report shows "None" or str(cwd) as the script passed it, not the encoded bytes.
            std::string shownCwd = cwd.is_none() ? "None" : py::str(cwd).cast<std::string>();
            return py::make_tuple(
                out, err, shell.returncode,
                localtools::commandReport(cmd, shownCwd, shell.returncode, shell.out, shell.err));
        },
        py::arg("cmd"), py::arg("cwd") = py::none());
}

void defineSaveTempFile(py::module_& module, bool withSuffix) {
    registerErrorTranslation();
    // `content` is cast to its UTF-8 bytes; the optional name and suffix go through `fsencode`
    // like every path.
    auto save = [](const py::str& content, const py::object& filename, const py::object& suffix) {
        std::string bytes = content.cast<std::string>();
        std::optional<std::string> name, end;
        if (!filename.is_none()) name = pathText(filename);
        if (!suffix.is_none()) end = pathText(suffix);
        std::string saved;
        {
            py::gil_scoped_release release;
            saved = localtools::saveTempFile(bytes, name, end);
        }
        return pathObject(saved);
    };
    // Both signatures share `save`; without `withSuffix` the suffix is always None and cannot be
    // passed.
    if (withSuffix) {
        module.def("saveTempFile", save, py::arg("content"), py::arg("filename") = py::none(),
                   py::arg("suffix") = py::none());
    } else {
        module.def(
            "saveTempFile",
            [save](const py::str& content, const py::object& filename) {
                return save(content, filename, py::none());
            },
            py::arg("content"), py::arg("filename") = py::none());
    }
}

void defineReadTempFile(py::module_& module) {
    module.def(
        "readTempFile",
        [](const py::object& filename) {
            const std::string name = pathText(filename);
            std::optional<std::string> text;
            {
                py::gil_scoped_release release;
                text = localtools::readTempFile(name);
            }
            // An empty optional from `readTempFile` becomes None for the script.
            return text ? py::object(py::str(*text)) : py::object(py::none());
        },
        py::arg("filename"));
}

void defineTestServer(py::module_& module) {
    module.def(
        "testServer",
        [](const py::object& host, const py::object& port, const py::object& timeOut) {
            return falseOnOrdinaryError([&] {
                // A host of another type answers false rather than raising TypeError.
                if (!py::isinstance<py::str>(host) && !py::isinstance<py::bytes>(host)) return false;
                std::string hostText = host.cast<std::string>();
                // `int(port)` turns "8080" into 8080. "abc" raises ValueError, which the wrapper
                // turns into false, as it does for 2**70, which overflows `long long`.
                py::int_ portNumber(port); // int(port): a number or its decimal text
                long long number = portNumber.cast<long long>();
                // Outside 0..65535 the answer is false without any connection attempt.
                if (number < 0 || number > 65535) return false;
                std::optional<double> seconds;
                if (!timeOut.is_none()) {
                    // bool passes the int check, so `timeOut=True` means one second. A str timeout
                    // gives false.
                    if (!py::isinstance<py::float_>(timeOut) && !py::isinstance<py::int_>(timeOut))
                        return false;
                    seconds = timeOut.cast<double>();
                }
                // The release lasts until the lambda returns, so `testServer` waits without the
                // GIL.
                py::gil_scoped_release release;
                return localtools::testServer(hostText, int(number), seconds);
            });
        },
        py::arg("host"), py::arg("port"), py::arg("timeOut") = 4);
}

void defineFindApplication(py::module_& module) {
    registerErrorTranslation();
    auto find = [](const std::string& name, const py::object& paths) {
        std::vector<std::string> extra;
        // None and an empty sequence both mean no extra directories.
        if (!paths.is_none() && py::bool_(paths)) extra = paths.cast<std::vector<std::string>>();
        std::optional<std::string> found;
        {
            py::gil_scoped_release release;
            found = localtools::findApplication(name, extra);
        }
        return found ? py::object(py::str(*found)) : py::object(py::none());
    };
    // Two names for one search: `findApp` makes the extra paths optional, while `findApplication`
    // requires `paths`.
    module.def("findApp", find, py::arg("appName"), py::arg("extraPath") = py::none());
    module.def("findApplication", find, py::arg("name"), py::arg("paths"));
}

void defineHostName(py::module_& module) {
    module.def("gethostname", [] { return client::tools::localHostName(); });
    module.def("getHostName", [] { return client::tools::getHostName(); });
}

void defineBrokerDiscovery(py::module_& module) {
    module.def(
        "findBrokerAddress",
        [](const std::string& proto, const std::vector<std::string>& hosts,
           const std::optional<std::string>& fallback) {
            // The whole discovery runs without the GIL. The pair is turned into a Python tuple
            // only after the lambda returns.
            py::gil_scoped_release release;
            client::tools::BrokerAddress found = client::tools::findBrokerAddress(proto, hosts, fallback);
            return std::make_pair(found.url, found.host);
        },
        py::arg("proto") = "https", py::arg("hosts") = client::tools::BROKER_NAMES,
        py::arg("default") = py::none());
    module.def(
        "checkURL",
        [](const std::optional<std::string>& url, const std::vector<std::string>& schemes) {
            // The parts are rebuilt as `urllib.parse.SplitResult`, so scripts get the same type
            // `urlsplit` returns.
            SplitURL parts = client::tools::checkURL(url, schemes);
            return py::module_::import("urllib.parse")
                .attr("SplitResult")(parts.scheme, parts.netloc, parts.path, parts.query, parts.fragment);
        },
        py::arg("url"), py::arg("schemes") = std::vector<std::string>{"http", "https"});
    module.def("gethostbyname", [] {
        py::gil_scoped_release release;
        return client::tools::localHostAddress();
    });
}

namespace {

void initTools(py::module_& module) {
    // The registries are bound first, so the module's `_unlinkFiles`, `_tasksToWait` and
    // `_execBeforeExit` lists exist before the other functions are added.
    registries::bind(module);
    defineBrokerDiscovery(module);
    defineHostName(module);
    defineCmdExec(module);
    defineSaveTempFile(module, true);
    defineReadTempFile(module);
    defineTestServer(module);
    defineFindApplication(module);
}

SubmoduleRegistration registration("tools", &initTools);

} // namespace

} // namespace client::script::tools

#include "client/script/host.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/script/submodules.h"
#include "client/core/threads.h"
#include "client/core/version.h"

#include <pybind11/embed.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace client::script {

namespace {

struct HostState {
    std::recursive_mutex mutex; // recursive: a submodule's set-up may ask whether the host runs
    bool running = false;
    bool ending = false;
    bool ended = false;
    PyThreadState* mainThreadState = nullptr; // the starting thread's state while it does not hold the GIL
    std::thread::id owner;
    std::string failure; // why the set-up failed: the interpreter runs but must not be used
    bool announced = false;
    bool prepared = false; // a preparation was started (it is made once per process)
    std::thread preparation;
};

// Leaked on purpose: nothing here may be destroyed after the interpreter has been finalised.
HostState& hostState() {
    static auto* s = new HostState;
    return *s;
}

void checkStatus(const PyStatus& status, const char* step) {
    if (PyStatus_Exception(status))
        throw Error(std::string("The script host could not start (") + step +
                    "): " + (status.err_msg ? status.err_msg : "unknown error"));
}

// Builds client.<a>, client.<a>.<b> ... from the registry, parents before children; a parent that nobody
// registered becomes an empty package.
void buildSubmodules(py::module_& package) {
    std::vector<Submodule> submodules = registeredSubmodules();
    std::stable_sort(submodules.begin(), submodules.end(), [](const Submodule& a, const Submodule& b) {
        return std::count(a.dottedName.begin(), a.dottedName.end(), '.') <
               std::count(b.dottedName.begin(), b.dottedName.end(), '.');
    });
    std::map<std::string, py::module_> made;
    std::function<py::module_(const std::string&)> moduleFor = [&](const std::string& dotted) {
        auto found = made.find(dotted);
        if (found != made.end()) return found->second;
        auto dot = dotted.rfind('.');
        py::module_ parent = dot == std::string::npos ? package : moduleFor(dotted.substr(0, dot));
        std::string leaf = dot == std::string::npos ? dotted : dotted.substr(dot + 1);
        if (!py::hasattr(parent, "__path__")) parent.attr("__path__") = py::list(); // a package now
        py::module_ module = parent.def_submodule(leaf.c_str());                    // also enters sys.modules
        made.emplace(dotted, module);
        return module;
    };
    for (const auto& submodule : submodules) {
        py::module_ module = moduleFor(submodule.dottedName);
        try {
            submodule.init(module);
        } catch (py::error_already_set&) {
            throw;
        } catch (const std::exception& e) {
            throw py::import_error("client." + submodule.dottedName + ": " + e.what());
        }
    }
}

extern "C" PyObject* initClientPackage() {
    static PyModuleDef definition{};
    try {
        py::module_ package = py::module_::create_extension_module(
            "client", "The client library as scripts see it.", &definition);
        package.attr("__path__") = py::list();
        const VersionRecord& v = versionRecord();
        package.attr("VERSION") = v.VERSION;
        package.attr("MINOR") = v.MINOR;
        package.attr("BUILD") = v.BUILD;
        package.attr("__title__") = v.title;
        package.attr("__version__") = v.version;
        package.attr("__build__") = v.build;
        buildSubmodules(package);
        return package.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return nullptr;
}

// An uncaught exception in a Python callback (a Qt slot a script connected) is logged; with Python's own
// hook PyQt would abort the program.
void installExceptHook() {
    py::module_::import("sys").attr("excepthook") =
        py::cpp_function([](py::handle type, py::handle value, py::handle traceback) {
            logger().write(log::ERROR, "Unhandled exception in script code",
                           formatException(type, value, traceback));
        });
}

// Python takes SIGINT over when its signal module first loads; give the action back that the process had.
// Through `_signal`, which `signal` wraps: that one would import enum here, on the starting thread.
void restoreInterruptAction(const struct sigaction& before) {
    py::module_ signalModule = py::module_::import("_signal");
    if (before.sa_handler == SIG_DFL && !(before.sa_flags & SA_SIGINFO))
        signalModule.attr("signal")(signalModule.attr("SIGINT"), signalModule.attr("SIG_DFL"));
    else if (before.sa_handler == SIG_IGN && !(before.sa_flags & SA_SIGINFO))
        signalModule.attr("signal")(signalModule.attr("SIGINT"), signalModule.attr("SIG_IGN"));
    else
        sigaction(SIGINT, &before, nullptr);
}

void initializeInterpreter() {
    PyPreConfig preConfig;
    PyPreConfig_InitIsolatedConfig(&preConfig);
    preConfig.utf8_mode = 1; // scripts read and write UTF-8 text whatever the locale; Qt owns the locale
    checkStatus(Py_PreInitialize(&preConfig), "pre-initialisation");

    PyConfig pyConfig;
    PyConfig_InitIsolatedConfig(&pyConfig);
    pyConfig.isolated = 0;
    pyConfig.use_environment = 0; // PYTHONHOME, PYTHONPATH ... of the shell stay out
    pyConfig.install_signal_handlers = 0;
    pyConfig.user_site_directory = 0;
    pyConfig.buffered_stdio = 0; // script output interleaves with ours
    pyConfig.parse_argv = 0;
#ifdef KVMR_PYTHON_EXECUTABLE
    // sys.executable: scripts that start Python get Python, not another client.
    checkStatus(PyConfig_SetBytesString(&pyConfig, &pyConfig.executable, KVMR_PYTHON_EXECUTABLE),
                "executable");
#endif
    std::vector<std::string> arguments = currentConfigInputs().rawArguments;
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    try {
        py::initialize_interpreter(&pyConfig, int(argv.size()), argv.data(), false);
    } catch (const std::exception& e) {
        throw Error(std::string("The script host could not start: ") + e.what());
    }
}

void setUpInterpreter(const struct sigaction& interruptAction) {
    const Config& c = config();
    py::list path = py::module_::import("sys").attr("path");
    // Scripts import from these directories: only when no other user can put code there.
    auto trusted = [](const std::string& dir) {
        const std::string parent = std::filesystem::path(dir).parent_path().string();
        auto untrusted = untrustedPath(dir);
        if (!untrusted && !parent.empty()) untrusted = untrustedPath(parent);
        if (untrusted && std::filesystem::exists(dir))
            logger().warning("Not adding %s to the scripts' import path: %s", dir, *untrusted);
        return !untrusted;
    };
    if (trusted(c.LIB_DIR)) path.insert(0, c.LIB_DIR);
    if (trusted(c.PROJECT_DIR)) path.append(c.PROJECT_DIR);
    restoreInterruptAction(interruptAction);
    installExceptHook();
    py::module_::import("client");
}

} // namespace

std::string formatException(py::handle type, py::handle value, py::handle traceback) {
    auto orNone = [](py::handle h) { return h ? py::reinterpret_borrow<py::object>(h) : py::none(); };
    py::object lines = py::module_::import("traceback")
                           .attr("format_exception")(orNone(type), orNone(value), orNone(traceback));
    std::string text = py::str("").attr("join")(lines).cast<std::string>();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

namespace {

// Waits on the starting thread for a preparation under way; other threads go on. Not under the host's lock:
// the preparation may ask about the host.
void awaitPreparation() {
    HostState& s = hostState();
    std::thread preparation;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (!s.preparation.joinable() || s.owner != std::this_thread::get_id()) return;
        preparation = std::move(s.preparation);
    }
    if (Py_IsInitialized() && PyGILState_Check()) {
        py::gil_scoped_release release;
        preparation.join();
    } else {
        preparation.join();
    }
}

// Starts the interpreter unless it runs. The start is announced in the log by the first use, so that a
// preparation leaves the log as it was.
void startInterpreter() {
    HostState& s = hostState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.failure.empty()) throw Error(s.failure);
    if (s.running) return;
    if (s.ended) throw Error("The script host has already ended");

    struct sigaction interruptAction {};
    sigaction(SIGINT, nullptr, &interruptAction);
    if (PyImport_AppendInittab("client", &initClientPackage) == -1)
        throw Error("The script host could not start: the package client cannot be registered");
    initializeInterpreter();
    s.running = true;
    s.owner = std::this_thread::get_id();
    std::string failure;
    try {
        setUpInterpreter(interruptAction);
    } catch (py::error_already_set& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    s.mainThreadState = PyEval_SaveThread();
    if (!failure.empty()) {
        s.failure = "The script host could not start: " + failure;
        throw Error(s.failure);
    }
}

} // namespace

void Interpreter::start() {
    awaitPreparation();
    startInterpreter();
    HostState& s = hostState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.announced) return;
    s.announced = true;
    logger().debug("Script host started: Python %s", std::string(Py_GetVersion()));
}

void Interpreter::prepare(std::function<void()> work) {
    HostState& s = hostState();
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (s.prepared || s.ending || s.ended) return;
        s.prepared = true;
    }
    try {
        startInterpreter();
        py::gil_scoped_acquire gil;
        // `threading` takes the thread that first imports it for the main thread: that must be this one.
        py::module_::import("threading");
    } catch (...) {
        return; // the run meets the failure again and reports it
    }
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.preparation = std::thread([work = std::move(work)] {
        py::gil_scoped_acquire gil;
        try {
            work();
        } catch (...) {
        }
    });
}

void Interpreter::shutdown() {
    awaitPreparation();
    joinThreads();
    HostState& s = hostState();
    PyThreadState* mainThreadState = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (!s.running || s.ending) return;
        if (s.owner != std::this_thread::get_id()) {
            logger().error("The script host can only be ended by the thread that started it");
            return;
        }
        s.ending = true;
        mainThreadState = s.mainThreadState;
    }
    // Not under the lock: finalising waits for Python threads, which may still ask about the host.
    PyEval_RestoreThread(mainThreadState);
    py::finalize_interpreter();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.mainThreadState = nullptr;
    s.running = false;
    s.ended = true;
}

py::module_ completedModule(const char* name, const char* marker, const char* source) {
    py::module_ module = py::module_::import(name);
    if (!py::hasattr(module, marker)) {
        py::module_ builtins = py::module_::import("builtins");
        py::object code = builtins.attr("compile")(source, "<" + std::string(name) + ">", "exec");
        builtins.attr("exec")(code, module.attr("__dict__"));
    }
    return module;
}

SnippetResult runSnippet(const std::string& code, const std::string& filename) {
    Interpreter::start();
    py::gil_scoped_acquire gil;
    SnippetResult outcome;
    try {
        py::module_ builtins = py::module_::import("builtins");
        py::module_ package = py::module_::import("client");
        py::dict scope;
        scope["__builtins__"] = builtins;
        scope["__name__"] = "__main__";
        scope["client"] = package;
        if (py::hasattr(package, "tools")) scope["tools"] = package.attr("tools");
        if (py::hasattr(package, "config")) scope["config"] = package.attr("config");
        if (py::hasattr(package, "log") && py::hasattr(package.attr("log"), "logger"))
            scope["logger"] = package.attr("log").attr("logger");
        py::object text = py::bytes(code).attr("decode")("utf-8");
        py::object compiled = builtins.attr("compile")(text, filename, "exec");
        builtins.attr("exec")(compiled, scope);
        outcome.ok = true;
        if (scope.contains("result")) outcome.result = py::str(scope["result"]).cast<std::string>();
    } catch (py::error_already_set& e) {
        outcome.errorType = py::str(e.type().attr("__name__")).cast<std::string>();
        outcome.error = py::str(e.value()).cast<std::string>();
        outcome.traceback = formatException(e.type(), e.value(), e.trace());
    }
    return outcome;
}

} // namespace client::script

#include "client/script/host.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/script/submodules.h"
#include "client/core/threads.h"
#include "client/core/version.h"

#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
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
    bool settledWithApplication = false; // the application object's end settles the host
    bool inittabDone = false;

    // A start begun by `Interpreter::preload`: Python is initialised on a thread of its own, which then
    // imports the given modules and waits for the starting thread to do its own part (`completeLoad`).
    struct Load {
        bool begun = false;
        bool completed = false; // the starting thread's part has run (or failed)
        std::mutex mutex;
        std::condition_variable changed;
        bool initialised = false; // Python runs, or could not start (`failure`)
        std::string failure;
        bool handedOver = false; // `work` (which may be empty) is the loading thread's to run
        std::function<void()> work;
        std::vector<std::string> untrusted; // the import directories left out, logged by the starting thread
        std::thread thread;
    } load;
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

// The package `client` is built in; registered once, before the interpreter starts.
void registerClientPackage() {
    HostState& s = hostState();
    if (s.inittabDone) return;
    if (PyImport_AppendInittab("client", &initClientPackage) == -1)
        throw Error("The script host could not start: the package client cannot be registered");
    s.inittabDone = true;
}

// Also makes the calling thread Python's main thread: the one that receives signals and may set their
// handlers.
void preInitializeInterpreter() {
    PyPreConfig preConfig;
    PyPreConfig_InitIsolatedConfig(&preConfig);
    preConfig.utf8_mode = 1; // scripts read and write UTF-8 text whatever the locale; Qt owns the locale
    checkStatus(Py_PreInitialize(&preConfig), "pre-initialisation");
}

void initializeInterpreter() {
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

// Puts LIB_DIR first and PROJECT_DIR last on the import path, each only when no other user can put code
// there; answers the warnings for those left out, to be logged by the starting thread.
std::vector<std::string> addImportPaths() {
    const Config& c = config();
    py::list path = py::module_::import("sys").attr("path");
    std::vector<std::string> warnings;
    auto trusted = [&warnings](const std::string& dir) {
        const std::string parent = std::filesystem::path(dir).parent_path().string();
        auto untrusted = untrustedPath(dir);
        if (!untrusted && !parent.empty()) untrusted = untrustedPath(parent);
        if (untrusted && std::filesystem::exists(dir)) warnings.push_back(dir + ": " + *untrusted);
        return !untrusted;
    };
    if (trusted(c.LIB_DIR)) path.insert(0, c.LIB_DIR);
    if (trusted(c.PROJECT_DIR)) path.append(c.PROJECT_DIR);
    return warnings;
}

// The set-up that belongs to the starting thread, with the GIL.
void setUpStartingThread(const struct sigaction& interruptAction, const std::vector<std::string>& untrusted) {
    // `threading` takes the thread that first imports it for the main thread: that must be this one.
    py::module_::import("threading");
    for (const std::string& warning : untrusted) {
        const auto colon = warning.find(": ");
        logger().warning("Not adding %s to the scripts' import path: %s", warning.substr(0, colon),
                         warning.substr(colon + 2));
    }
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

// A thread of the host left running while the process ends may still be inside a library (the Qt bindings'
// set-up) whose statics the end frees: a program ends the host before that, and the application object's end
// settles it in any case, on the starting thread.
void settleAtApplicationEnd() {
    try {
        Interpreter::settle();
    } catch (...) {
    }
}

// Called with the host's lock held, once a thread of the host has started.
void settleWithApplication(HostState& s) {
    if (s.settledWithApplication) return;
    s.settledWithApplication = true;
    qAddPostRoutine(&settleAtApplicationEnd);
}

// Starts the interpreter unless it runs. The start is announced in the log by the first use, so that a
// preparation leaves the log as it was.
void startInterpreter() {
    HostState& s = hostState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.failure.empty()) throw Error(s.failure);
    if (s.running) return;
    if (s.ended) throw Error("The script host has already ended");

    if (s.load.begun) throw Error("The script host is being started by another thread");

    struct sigaction interruptAction {};
    sigaction(SIGINT, nullptr, &interruptAction);
    registerClientPackage();
    preInitializeInterpreter();
    initializeInterpreter();
    s.running = true;
    s.owner = std::this_thread::get_id();
    std::string failure;
    try {
        setUpStartingThread(interruptAction, addImportPaths());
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

// Whether `action` is a handler of Python's own.
bool isPythonHandler(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) || action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)
        return false;
    Dl_info handler{}, python{};
    return ::dladdr(reinterpret_cast<void*>(action.sa_handler), &handler) != 0 &&
           ::dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &python) != 0 &&
           handler.dli_fbase == python.dli_fbase;
}

// The loading thread of `Interpreter::preload`: starts Python, imports `modules`, then runs the work the
// starting thread hands over once it has done its own part.
void loadInterpreter(const std::vector<std::string>& modules) {
    HostState::Load& load = hostState().load;
    std::string failure;
    std::vector<std::string> untrusted;
    PyThreadState* own = nullptr;
    try {
        struct sigaction before {
        }, after{};
        sigaction(SIGINT, nullptr, &before);
        initializeInterpreter();
        // Should Python have taken SIGINT over while it started, the process's action is given back at once;
        // the starting thread brings Python's own table in line. Any other action is left alone: the starting
        // thread may have set one of its own meanwhile.
        sigaction(SIGINT, nullptr, &after);
        if (isPythonHandler(after)) sigaction(SIGINT, &before, nullptr);
        try {
            untrusted = addImportPaths();
        } catch (py::error_already_set& e) {
            failure = "The script host could not start: " + std::string(e.what());
        }
        own = PyEval_SaveThread();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    {
        std::lock_guard<std::mutex> lock(load.mutex);
        load.initialised = true;
        load.failure = failure;
        load.untrusted = std::move(untrusted);
    }
    load.changed.notify_all();
    if (!failure.empty()) return;
    PyEval_RestoreThread(own);
    for (const std::string& module : modules) {
        try {
            py::module_::import(module.c_str());
        } catch (py::error_already_set&) {
            // the run that needs the module meets the failure again and reports it
        }
    }
    PyEval_SaveThread();
    std::function<void()> work;
    {
        std::unique_lock<std::mutex> lock(load.mutex);
        load.changed.wait(lock, [&load] { return load.handedOver; });
        work = std::move(load.work);
    }
    if (!work) return;
    PyEval_RestoreThread(own);
    try {
        work();
    } catch (...) {
    }
    PyEval_SaveThread();
}

// Lets the loading thread go on: with `work`, or to its end. Its thread becomes the preparation the first use
// waits for.
void handOver(HostState& s, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(s.load.mutex);
        s.load.work = std::move(work);
        s.load.handedOver = true;
    }
    s.load.changed.notify_all();
    if (s.load.thread.joinable()) s.preparation = std::move(s.load.thread);
}

// The starting thread's part of a preloaded start: waits until Python runs, then does the set-up that belongs
// to this thread; `work` then runs on the loading thread. Once, on the thread that called preload; throws
// client::Error when the start failed.
void completeLoad(std::function<void()> work) {
    HostState& s = hostState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.load.begun || s.load.completed || s.owner != std::this_thread::get_id()) return;
    s.load.completed = true;
    std::string failure;
    std::vector<std::string> untrusted;
    {
        std::unique_lock<std::mutex> loadLock(s.load.mutex);
        s.load.changed.wait(loadLock, [&s] { return s.load.initialised; });
        failure = s.load.failure;
        untrusted = s.load.untrusted;
    }
    if (failure.empty()) {
        struct sigaction interruptAction {};
        sigaction(SIGINT, nullptr, &interruptAction);
        // This thread's own state, kept to the end: the finalisation runs on it.
        PyEval_RestoreThread(PyThreadState_New(PyInterpreterState_Main()));
        s.running = true;
        try {
            setUpStartingThread(interruptAction, untrusted);
        } catch (py::error_already_set& e) {
            failure = "The script host could not start: " + std::string(e.what());
        } catch (const std::exception& e) {
            failure = "The script host could not start: " + std::string(e.what());
        }
        s.mainThreadState = PyEval_SaveThread();
    }
    if (!failure.empty()) {
        s.failure = failure;
        handOver(s, nullptr);
        throw Error(s.failure);
    }
    handOver(s, std::move(work));
}

} // namespace

void Interpreter::preload(std::vector<std::string> modules) {
    HostState& s = hostState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.load.begun || s.prepared || s.running || s.ending || s.ended || !s.failure.empty()) return;
    try {
        registerClientPackage();
        preInitializeInterpreter();
    } catch (const std::exception&) {
        return; // the first use meets the failure again and reports it
    }
    s.load.begun = true;
    s.owner = std::this_thread::get_id();
    s.load.thread = std::thread([modules = std::move(modules)] { loadInterpreter(modules); });
    settleWithApplication(s);
}

void Interpreter::start() {
    completeLoad(nullptr);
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
        if (s.load.begun) {
            completeLoad(std::move(work)); // the loading thread runs the work
            return;
        }
        startInterpreter();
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
    settleWithApplication(s);
}

void Interpreter::settle() {
    try {
        completeLoad(nullptr); // a preloaded start that was never used still ends the usual way
    } catch (...) {
    }
    awaitPreparation();
}

void Interpreter::shutdown() {
    settle();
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

void runResource(const char* path, py::handle globals, const std::string& filename) {
    QFile file(QString::fromUtf8(path));
    file.open(QIODevice::ReadOnly);
    const std::string source = file.readAll().toStdString();
    py::module_ builtins = py::module_::import("builtins");
    builtins.attr("exec")(builtins.attr("compile")(source, filename, "exec"), globals);
}

py::module_ completedModule(const char* name, const char* marker, const char* scope) {
    py::module_ module = py::module_::import(name);
    if (!py::hasattr(module, marker))
        runResource(scope, module.attr("__dict__"), "<" + std::string(name) + ">");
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

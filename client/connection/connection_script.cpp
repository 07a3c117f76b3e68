/*
 * Lets Python connection scripts drive the connection window and runs them. A Python scope, built
 * from SCOPE_SOURCE over the natives that initConnection registers, gives scripts a window class
 * whose fields, widgets and operations pass the window's address to `_get`, `_set` and `_call`;
 * those look the name up in the members() table. runConnectionScript compiles the script and
 * executes it with `parent` bound to the window. A `_Run` record snapshots the otools registries,
 * so entries the script adds can later be told apart from older ones. waitForTasksAndUnlink and
 * runExitHooks claim only those entries and process them, and runExitHooks ends the run last.
 */
#include "client/connection/connection_script.h"

#include "client/connection/connection.h"
#include "client/core/log.h"
#include "client/broker/rest.h"
#include "client/script/host.h"
#include "client/script/keptobject.h"
#include "client/script/pyjson.h"
#include "client/script/registries.h"
#include "client/script/submodules.h"

#include <pybind11/pybind11.h>

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>
#include <iostream>

namespace py = pybind11;

namespace client {

using GilHeld = script::KeptObject;

// The Python record of one run (`_Run` below); its registrations end when the last holder lets go.
struct __attribute__((visibility("hidden"))) ScriptRun {
    // Holds the `_Run` instance; it stays empty until runConnectionScript fills it.
    GilHeld record;
    ~ScriptRun() {
        // Once the interpreter has been finalized no Python object may be touched, so the run is
        // left as it is.
        if (!Py_IsInitialized()) return;
        py::gil_scoped_acquire gil;
        end();
    }
    // Later registrations are no longer this run's.
    void end() {
        // A run whose `_Run` was never created has nothing to remove.
        if (!record.object) return;
        // `live` is the module's shared `_live` list. Removing the record stops
        // `_noteRegistration` from crediting frames to this run, and lets other runs' claims take
        // what it registered.
        py::list live = record.object.attr("live");
        for (size_t i = 0; i < live.size(); ++i)
            if (PyList_GET_ITEM(live.ptr(), Py_ssize_t(i)) == record.object.ptr()) {
                PySequence_DelItem(live.ptr(), Py_ssize_t(i));
                break;
            }
    }
};

namespace {

using Json = nlohmann::ordered_json;
using Window = KelvamoorConnection;

// What the module holds besides the natives; run once in its own name table, the scripts' global table.
const char* const SCOPE_SOURCE = R"PY(
import base64, bz2, os, sys, webbrowser
import six
from PyQt5 import QtCore, QtWidgets, QtGui
from PyQt5 import sip as _sip
from client import config
from client import tools
from client.ovx import tools as otools
from client.log import logger
from client.wstunnel import wstunnel

MSG_TEXT_RETRY_ACCESS = ""


def _address(widget):
    if widget is None:
        return 0
    if not isinstance(widget, QtWidgets.QWidget):
        raise TypeError("a parent window must be a QWidget or None, not %s" % type(widget).__name__)
    if _sip.isdeleted(widget):
        raise RuntimeError("wrapped C/C++ object of type %s has been deleted" % type(widget).__name__)
    return _sip.unwrapinstance(widget)


def approveHost(host, parentWindow=None):
    return _approveHost(host, _address(parentWindow))


def done(data):
    QtWidgets.QMessageBox.critical(None, "Notice", str(data.data), QtWidgets.QMessageBox.Ok)
    raise SystemExit(0)


class _RestRequestType(type):
    @property
    def restApiUrl(cls):
        return _restApiUrl()

    @restApiUrl.setter
    def restApiUrl(cls, value):
        _setRestApiUrl(value)


class RestRequest(metaclass=_RestRequestType):
    """One asynchronous GET under RestRequest.restApiUrl; `done` gets the broker reply."""

    def __init__(self, url, parentWindow, done, params=None):
        self._request = _NativeRestRequest(url, _address(parentWindow), done, params)

    def get(self):
        self._request.get()


class _WindowType(type(QtWidgets.QDialog)):
    def __call__(cls, parent=None):
        return _wrap(_newWindow(_address(parent)), cls)


class KelvamoorConnection(QtWidgets.QDialog, metaclass=_WindowType):
    """The connection window."""


def _field(name, writable):
    return property(lambda self: _get(_address(self), name),
                    (lambda self, value: _set(_address(self), name, value)) if writable else None)


def _widget(name, kind):
    return property(lambda self: _sip.wrapinstance(_get(_address(self), name), kind))


def _operation(name):
    def operation(self, *args):
        return _call(_address(self), name, args)
    operation.__name__ = name
    return operation


for _name, _kind, _detail in _members():
    if _kind == "field":
        setattr(KelvamoorConnection, _name, _field(_name, _detail == "writable"))
    elif _kind == "widget":
        _qt, _class = _detail.split(".")
        setattr(KelvamoorConnection, _name, _widget(_name, getattr(globals()[_qt], _class)))
    else:
        setattr(KelvamoorConnection, _name, _operation(_name))
del _name, _kind, _detail, _qt, _class


def _wrap(address, kind=None):
    # PyQt hands out the most derived Qt class it knows; the wrapper then takes the window's own class.
    window = _sip.wrapinstance(address, QtWidgets.QDialog)
    kind = kind or KelvamoorConnection
    if not isinstance(window, kind):
        window.__class__ = kind
    return window


_REGISTRIES = ("_tasksToWait", "_unlinkFiles", "_execBeforeExit")
_owners = {name: [] for name in _REGISTRIES}  # (entry, the run that registered it or None), as listed
_live = []                                     # the runs whose clean-up has not ended


class _Run:
    """One script run: what the registries held when it started, and the code that counts as its own."""

    def __init__(self):
        self.lists = {name: getattr(otools, name) for name in _REGISTRIES}
        self.before = {name: list(entries) for name, entries in self.lists.items()}
        self.owners = _owners
        self.live = _live
        self.code = None
        self.codes = set()
        _live.append(self)

    def adopt(self, code):
        # Keeping the script's code keeps its functions' code, and so their ids, alive.
        self.code = code
        pending = [code]
        while pending:
            current = pending.pop()
            self.codes.add(id(current))
            pending.extend(c for c in current.co_consts if isinstance(c, type(code)))


def _noteRegistration(name, entry):
    # The registering run is the one whose code is on the stack: the script, or a callback it defined.
    owner = None
    frame = sys._getframe().f_back
    while frame is not None and owner is None:
        owner = next((run for run in _live if id(frame.f_code) in run.codes), None)
        frame = frame.f_back
    _owners[name].append((entry, owner))


otools._onRegister = _noteRegistration
)PY";

// Treats a Python integer as a QObject address; qobject_cast rejects objects of other classes, but
// the address must still point at a live QObject.
KelvamoorConnection* windowAt(std::uintptr_t address) {
    auto* window = qobject_cast<KelvamoorConnection*>(reinterpret_cast<QObject*>(address));
    if (!window) throw py::type_error("not a connection window");
    return window;
}

// Windows and widgets cross into Python as these integers, which the scope turns into PyQt objects
// with sip's wrapinstance and back with unwrapinstance.
std::uintptr_t addressOf(QObject* object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

// Zero means no parent and gives nullptr, as does a QObject that is not a widget.
QWidget* widgetAt(std::uintptr_t address) {
    return address ? qobject_cast<QWidget*>(reinterpret_cast<QObject*>(address)) : nullptr;
}

// Follows SystemExit's rule: None gives 0 and an int is used as is. Anything else is printed to
// standard error and gives 1, so `raise SystemExit("bye")` prints bye and yields 1.
int exitStatusOf(py::handle systemExit) {
    py::object code = systemExit.attr("code");
    if (code.is_none()) return 0;
    if (py::isinstance<py::int_>(code)) return code.cast<int>();
    std::cerr << py::str(code).cast<std::string>() << std::endl;
    return 1;
}

// An error escaping a Python callback that Qt runs: an exit request ends the event loop, anything else is
// reported like any uncaught error of script code.
void handleCallbackError(py::error_already_set& e) {
    if (e.matches(PyExc_SystemExit)) {
        // exit only asks the running event loop to return; the callback returns normally, so
        // nothing propagates into Qt.
        QCoreApplication::exit(exitStatusOf(e.value()));
        return;
    }
    // Going through sys.excepthook lets a hook installed by scripts see the error.
    py::module_::import("sys").attr("excepthook")(e.type(), e.value(), e.trace());
}

// One name of the window's Python face: a field (`get`, and `set` when scripts may write it), a widget
// (`get` answers its address, `pythonClass` names its class in PyQt5) or an operation (`call`).
struct Member {
    enum class Kind { Field, Widget, Operation };
    const char* name;
    Kind kind;
    // Set for fields and widgets only; getMember relies on operations leaving it empty.
    std::function<py::object(Window&)> get;
    // Empty for read-only fields; describeMembers reports "writable" only when it is set.
    std::function<void(Window&, py::handle)> set;
    const char* pythonClass = nullptr;
    // Only operations fill this.
    std::function<py::object(Window&, const py::tuple&)> call;
};

py::object toPython(const std::optional<std::string>& text) {
    // An empty optional becomes None, and fromPython turns None back into an empty optional.
    return text ? py::object(py::str(*text)) : py::none();
}
py::object toPython(bool flag) {
    return py::bool_(flag);
}
py::object toPython(int number) {
    return py::int_(number);
}

template <class T> T fromPython(py::handle value);
template <> std::optional<std::string> fromPython(py::handle value) {
    // Any other value is converted with str(), so the number 5 is stored as "5".
    if (value.is_none()) return std::nullopt;
    return py::str(value).cast<std::string>();
}
template <> bool fromPython(py::handle value) {
    return value.cast<bool>();
}
template <> int fromPython(py::handle value) {
    return value.cast<int>();
}

// The setter exists only for non-const members, so the const `margin` comes out read-only and
// `_set` refuses it.
template <class T> Member field(const char* name, T Window::*member) {
    Member m{name, Member::Kind::Field, [member](Window& w) { return toPython(w.*member); }, {}, nullptr, {}};
    // `if constexpr` keeps the assignment from being compiled at all for const members, where it
    // would not build.
    if constexpr (!std::is_const_v<T>)
        m.set = [member](Window& w, py::handle value) { w.*member = fromPython<T>(value); };
    return m;
}

// Answers the address stored in the member, which is 0 while the pointer is still null.
template <class T> Member widget(const char* name, T* Window::*member, const char* pythonClass) {
    return {name,
            Member::Kind::Widget,
            [member](Window& w) { return py::object(py::int_(addressOf(w.*member))); },
            {},
            pythonClass,
            {}};
}

Member operation(const char* name, std::function<py::object(Window&, const py::tuple&)> call) {
    return {name, Member::Kind::Operation, {}, {}, nullptr, std::move(call)};
}

// Runs a window operation without the GIL: it may enter an event loop (a box, a script of its own), during
// which the script's other threads must go on.
template <class F> py::object released(F&& action) {
    {
        // The inner block matters: the GIL is taken back before py::none() is built, since making
        // Python objects needs it.
        py::gil_scoped_release release;
        action();
    }
    return py::none();
}

std::string textArgument(const py::tuple& args) {
    // Any other argument count surfaces in Python as a TypeError.
    if (args.size() != 1) throw py::type_error("expected one argument");
    return py::str(args[0]).cast<std::string>();
}

Json replyArgument(const py::tuple& args) {
    if (args.size() != 1) throw py::type_error("expected one argument: the broker reply");
    // The reply is converted while the GIL is still held; released() then runs the window call on
    // the C++ copy.
    return script::toJson<Json>(args[0]);
}

// Every field, widget and operation of the window that scripts reach through `parent`.
const std::vector<Member>& members() {
    using Args = const py::tuple&;
    // Built once, on the first call. Its order is the order `_members()` reports, and the scope
    // attaches the attributes in that order.
    static const std::vector<Member> table = {
        field("ticket", &Window::ticket),
        field("scrambler", &Window::scrambler),
        field("withError", &Window::withError),
        field("anim", &Window::anim),
        field("animInverted", &Window::animInverted),
        field("cancel", &Window::cancel),
        field("margin", &Window::margin),
        widget("animTimer", &Window::animTimer, "QtCore.QTimer"),
        widget("frame", &Window::frame, "QtWidgets.QFrame"),
        widget("verticalLayout", &Window::verticalLayout, "QtWidgets.QVBoxLayout"),
        widget("image", &Window::image, "QtWidgets.QLabel"),
        widget("info", &Window::info, "QtWidgets.QLabel"),
        widget("progressBar", &Window::progressBar, "QtWidgets.QProgressBar"),
        widget("horizontalLayout", &Window::horizontalLayout, "QtWidgets.QHBoxLayout"),
        widget("cancelButton", &Window::cancelButton, "QtWidgets.QPushButton"),
        operation("goURL",
                  [](Window& w, Args a) {
                      // Arguments are converted before the GIL is released. Capturing by reference
                      // is sound because released() runs the action before returning.
                      const QString url = QString::fromStdString(textArgument(a));
                      return released([&] { w.goURL(url); });
                  }),
        operation("start", [](Window& w, Args) { return released([&] { w.start(); }); }),
        operation("startAnim", [](Window& w, Args) { return released([&] { w.startAnim(); }); }),
        operation("stopAnim", [](Window& w, Args) { return released([&] { w.stopAnim(); }); }),
        operation("updateAnim", [](Window& w, Args) { return released([&] { w.updateAnim(); }); }),
        operation("cancelPushed", [](Window& w, Args) { return released([&] { w.cancelPushed(); }); }),
        operation("isCanceled", [](Window& w, Args) { return toPython(w.isCanceled()); }),
        operation("closeWindow", [](Window& w, Args) { return released([&] { w.closeWindow(); }); }),
        operation("showError",
                  [](Window& w, Args a) {
                      // Wrapping the text in client::Error hands showError the same exception type
                      // that native failures use.
                      const Error error(textArgument(a));
                      return released([&] { w.showError(error); });
                  }),
        operation("processError",
                  [](Window& w, Args a) {
                      const Json reply = replyArgument(a);
                      return released([&] { w.processError(reply); });
                  }),
        operation("getVersion", [](Window& w, Args) { return released([&] { w.getVersion(); }); }),
        operation("version",
                  [](Window& w, Args a) {
                      const Json reply = replyArgument(a);
                      return released([&] { w.version(reply); });
                  }),
        operation("getTransportData",
                  [](Window& w, Args) { return released([&] { w.getTransportData(); }); }),
        operation("transportDataReceived",
                  [](Window& w, Args a) {
                      const Json reply = replyArgument(a);
                      return released([&] { w.transportDataReceived(reply); });
                  }),
    };
    return table;
}

// Takes the first entry whose name and kind both match. A name of another kind fails, so `_set` on
// "start" raises AttributeError.
const Member& member(const std::string& name, Member::Kind kind) {
    for (const Member& m : members())
        if (m.kind == kind && name == m.name) return m;
    throw py::attribute_error(name);
}

// (name, "field" / "widget" / "operation", "writable" or the widget's class) for the scope to build from.
py::list describeMembers() {
    // Each entry becomes a tuple that the scope's setattr loop unpacks into name, kind and detail.
    py::list described;
    for (const Member& m : members()) {
        switch (m.kind) {
        case Member::Kind::Field:
            // The scope checks for exactly the string "writable" when deciding whether a property
            // gets a setter.
            described.append(py::make_tuple(m.name, "field", m.set ? "writable" : "read-only"));
            break;
        case Member::Kind::Widget:
            // The "module.Class" text is split at the dot in the scope, and the module is looked
            // up among its global names.
            described.append(py::make_tuple(m.name, "widget", m.pythonClass));
            break;
        case Member::Kind::Operation:
            described.append(py::make_tuple(m.name, "operation", py::none()));
            break;
        }
    }
    return described;
}

py::object getMember(std::uintptr_t address, const std::string& name) {
    // The address is checked before the name, so a bad address raises TypeError even for an
    // unknown name.
    Window* w = windowAt(address);
    for (const Member& m : members())
        if (m.get && name == m.name) return m.get(*w);
    throw py::attribute_error(name);
}

void setMember(std::uintptr_t address, const std::string& name, py::object value) {
    // The name is checked before the address, the reverse of getMember.
    const Member& m = member(name, Member::Kind::Field);
    if (!m.set) throw py::attribute_error("can't set attribute " + name);
    m.set(*windowAt(address), value);
}

py::object callMember(std::uintptr_t address, const std::string& name, const py::tuple& args) {
    return member(name, Member::Kind::Operation).call(*windowAt(address), args);
}

// Takes out of `otools.<name>` the entries that belong to `run`: those added since it started, unless
// another run still waiting for its clean-up registered them. Runs no Python code, so no other thread
// registers or takes entries meanwhile.
py::list claim(py::handle run, const char* name) {
    // These are the registry list objects captured when the run started. They are edited in place
    // below.
    py::list registry = run.attr("lists")[name];
    py::list owners = run.attr("owners")[name];
    py::list live = run.attr("live");
    // Entries present at start, compared by identity. Each is consumed once, so a duplicate added
    // later counts as new: before [a] and registry [a, a] keep the first a and take the second.
    std::vector<PyObject*> earlier;
    for (py::handle entry : py::list(run.attr("before")[name]))
        earlier.push_back(entry.ptr());
    // Marks owner records already paired, so two registrations of the same object pair with two
    // records in listed order.
    std::vector<bool> used(owners.size(), false);
    py::list kept, keptOwners, taken;
    for (py::handle entry : registry) {
        py::handle owner, pair;
        // Takes the first unused owner record for this entry. An entry added without `_onRegister`
        // ends up with no owner.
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
        // Entries that were there when the run started belong to someone else and are kept.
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
            // Owner records of taken entries, and records never paired, are dropped; only kept
            // entries keep theirs.
            if (pair) keptOwners.append(pair);
        }
    }
    // Replacing the whole slice keeps the list objects themselves, so otools and `_owners` still
    // hold the lists they already referred to.
    PyList_SetSlice(registry.ptr(), 0, PY_SSIZE_T_MAX, kept.ptr());
    PyList_SetSlice(owners.ptr(), 0, PY_SSIZE_T_MAX, keptOwners.ptr());
    return taken;
}

class ScriptRestRequest {
  public:
    ScriptRestRequest(const std::string& path, std::uintptr_t parentWindow, py::object done,
                      py::object params) {
        // The callable sits behind a shared pointer so every copy of the reply lambda refers to
        // the same Python object.
        auto callable = std::make_shared<GilHeld>();
        callable->object = std::move(done);
        std::optional<RestRequest::Params> query;
        // None means no query at all rather than an empty one. Dict keys and values are converted
        // with str(), in the dict's order.
        if (!params.is_none()) {
            query.emplace();
            for (auto item : params.cast<py::dict>())
                query->emplace_back(py::str(item.first).cast<std::string>(),
                                    py::str(item.second).cast<std::string>());
        }
        QWidget* window = widgetAt(parentWindow);
        request_ = std::make_unique<RestRequest>(
            QString::fromStdString(path), window,
            [callable](const RestRequest::Reply& data) {
                // The reply arrives from Qt without the GIL, so the GIL is acquired before the
                // reply is converted and the callback called.
                py::gil_scoped_acquire gil;
                try {
                    callable->object(script::fromJson(data));
                } catch (py::error_already_set& e) {
                    // Catching here keeps a Python error from unwinding through Qt's signal
                    // delivery.
                    handleCallbackError(e);
                }
            },
            std::move(query));
        // The certificate question uses the same parent widget as the request.
        request_->setCertificateQuestion(certificateQuestion(window));
    }
    void get() { request_->get(); }

  private:
    std::unique_ptr<RestRequest> request_;
};

void initConnection(py::module_& m) {
    // RetryException appears in the module as a subclass of Exception; runConnectionScript
    // recognises it through the module attribute.
    py::register_exception<RetryException>(m, "RetryException", PyExc_Exception);
    m.def(
        "translate",
        [](const std::string& context, const std::string& phrase) {
            return QCoreApplication::translate(context.c_str(), phrase.c_str()).toStdString();
        },
        py::arg("context"), py::arg("phrase"));
    m.def("_approveHost", [](const std::string& host, std::uintptr_t parent) {
        // The parent is resolved while the GIL is still held.
        QWidget* window = widgetAt(parent);
        py::gil_scoped_release release; // the question is a box with an event loop of its own
        return approveHost(QString::fromStdString(host), window);
    });
    m.def("_restApiUrl", [] { return RestRequest::restApiUrl().toStdString(); });
    m.def("_setRestApiUrl",
          [](const std::string& root) { RestRequest::setRestApiUrl(QString::fromStdString(root)); });
    m.def("_newWindow", [](std::uintptr_t parent) {
        // The address handed out is that of the QDialog base, the class that `_wrap` passes to
        // sip.
        return addressOf(static_cast<QDialog*>(new KelvamoorConnection(widgetAt(parent))));
    });
    m.def("_members", &describeMembers);
    m.def("_get", &getMember);
    m.def("_set", &setMember);
    m.def("_call", &callMember);
    py::class_<ScriptRestRequest>(m, "_NativeRestRequest")
        .def(py::init<const std::string&, std::uintptr_t, py::object, py::object>())
        .def("get", &ScriptRestRequest::get);
}

// A namespace-scope object, so it registers initConnection under "connection" during static
// initialization.
script::SubmoduleRegistration registration("connection", &initConnection);

// The module's name table.
py::module_ connectionModule() {
    return script::completedModule("client.connection", "KelvamoorConnection", SCOPE_SOURCE);
}
} // namespace

void prepareConnectionScope() {
    script::Interpreter::prepare([] { connectionModule(); });
}

// Failures never leave as C++ exceptions. Starting the interpreter, building the scope and running
// the script each end up in the returned outcome.
ScriptOutcome runConnectionScript(KelvamoorConnection& window, const std::string& text) {
    ScriptOutcome outcome;
    auto fail = [&outcome](const std::string& text, const std::string& trace) {
        outcome.kind = ScriptOutcome::Kind::Failed;
        outcome.text = text;
        outcome.trace = trace;
    };
    try {
        script::Interpreter::start();
    } catch (const std::exception& e) {
        // No Python traceback exists at this point, so the message serves as both text and trace.
        fail(e.what(), e.what());
        return outcome;
    }
    py::gil_scoped_acquire gil;
    try {
        py::module_ module = connectionModule();
        // The run is recorded before compiling, so a script that fails partway still leaves a run
        // whose registrations clean-up can claim.
        outcome.run = std::make_shared<ScriptRun>();
        outcome.run->record.object = module.attr("_Run")();
        try {
            // Each run gets fresh locals while sharing the module's globals. Top-level assignments
            // land in locals, and functions the script defines resolve names in the module table.
            py::dict locals;
            locals["parent"] = module.attr("_wrap")(addressOf(static_cast<QDialog*>(&window)));
            py::module_ builtins = py::module_::import("builtins");
            // Compiling first lets adopt collect the code of the script and every nested function
            // before any of it runs, so registrations made during the run are credited to it.
            py::object code = builtins.attr("compile")(py::str(text), "<connection script>", "exec");
            outcome.run->record.object.attr("adopt")(code);
            builtins.attr("exec")(code, module.attr("__dict__"), locals);
        } catch (py::error_already_set& e) {
            // SystemExit is tested first, then RetryException, then any Exception. What remains
            // derives only from BaseException, such as KeyboardInterrupt.
            if (e.matches(PyExc_SystemExit)) {
                outcome.kind = ScriptOutcome::Kind::Exit;
                outcome.exitStatus = exitStatusOf(e.value());
            } else if (e.matches(module.attr("RetryException"))) {
                outcome.kind = ScriptOutcome::Kind::Retry;
                outcome.text = py::str(e.value()).cast<std::string>();
            } else if (e.matches(PyExc_Exception)) {
                fail(py::str(e.value()).cast<std::string>(),
                     script::formatException(e.type(), e.value(), e.trace()));
            } else {
                // An interrupt is never swallowed: the process ends.
                outcome.kind = ScriptOutcome::Kind::Exit;
                outcome.exitStatus = 1;
            }
        }
    } catch (py::error_already_set& e) {
        // The scope itself could not be made or read.
        fail(py::str(e.value()).cast<std::string>(), script::formatException(e.type(), e.value(), e.trace()));
    } catch (const std::exception& e) {
        fail(e.what(), e.what());
    }
    return outcome;
}

void waitForTasksAndUnlink(const std::shared_ptr<ScriptRun>& run, std::chrono::milliseconds pause) {
    // With no run there is nothing to claim.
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
    // A failure while waiting is dropped, so file removal still runs.
    try {
        py::list files = claim(record, "_unlinkFiles");
        // With nothing to remove, the pause is skipped.
        if (files.size() == 0) return;
        {
            // The GIL is released for the pause so the script's other threads, including its
            // tasks, keep running.
            py::gil_scoped_release release;
            std::this_thread::sleep_for(pause);
        }
        // Files registered during the pause are claimed as well. They are unlinked with no further
        // delay, since the pause has already passed.
        for (py::handle late : claim(record, "_unlinkFiles"))
            files.append(late);
        script::registries::unlinkFiles(files, std::chrono::milliseconds(0));
    } catch (...) {
    }
}

void runExitHooks(const std::shared_ptr<ScriptRun>& run) {
    // With no run there are no hooks and nothing to end.
    if (!run) return;
    py::gil_scoped_acquire gil;
    try {
        // Only this run's hooks are claimed; those of runs still waiting for clean-up stay listed.
        script::registries::execBeforeExit(claim(run->record.object, "_execBeforeExit"));
    } catch (...) {
        // The first failure ends the hooks; the clean-up goes on without a word.
    }
    // Ending comes after the hooks, so the run stays live while they execute. Afterwards its
    // code's registrations have no owner, and any later claim may take them.
    run->end();
}

} // namespace client

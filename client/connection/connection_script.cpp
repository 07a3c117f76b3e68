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

#include <cstdint>
#include <iostream>

namespace py = pybind11;

namespace client {

using GilHeld = script::KeptObject;

// Holds Python objects, whose types pybind11 keeps hidden.
struct __attribute__((visibility("hidden"))) ScriptEntries {
    GilHeld tasks, files, hooks;
};

namespace {

using Json = nlohmann::ordered_json;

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


def _field(name):
    return property(lambda self: _getField(_address(self), name),
                    lambda self, value: _setField(_address(self), name, value))


def _widget(name, kind):
    return property(lambda self: _sip.wrapinstance(_getWidget(_address(self), name), kind))


def _operation(name):
    def operation(self, *args):
        return _call(_address(self), name, args)
    operation.__name__ = name
    return operation


for _name in ("ticket", "scrambler", "withError", "anim", "animInverted", "cancel", "margin"):
    setattr(KelvamoorConnection, _name, _field(_name))
for _name, _kind in (("animTimer", QtCore.QTimer), ("frame", QtWidgets.QFrame),
                     ("verticalLayout", QtWidgets.QVBoxLayout), ("image", QtWidgets.QLabel),
                     ("info", QtWidgets.QLabel), ("progressBar", QtWidgets.QProgressBar),
                     ("horizontalLayout", QtWidgets.QHBoxLayout), ("cancelButton", QtWidgets.QPushButton)):
    setattr(KelvamoorConnection, _name, _widget(_name, _kind))
for _name in ("goURL", "start", "startAnim", "stopAnim", "updateAnim", "cancelPushed", "isCanceled", "closeWindow",
              "showError", "processError", "getVersion", "version", "getTransportData", "transportDataReceived"):
    setattr(KelvamoorConnection, _name, _operation(_name))
del _name, _kind


def _wrap(address, kind=None):
    # PyQt hands out the most derived Qt class it knows; the wrapper then takes the window's own class.
    window = _sip.wrapinstance(address, QtWidgets.QDialog)
    kind = kind or KelvamoorConnection
    if not isinstance(window, kind):
        window.__class__ = kind
    return window


def _take_new(registry, before):
    """Moves the entries added since `before` out of `registry` and answers them."""
    counts = {}
    for entry in before:
        counts[id(entry)] = counts.get(id(entry), 0) + 1
    kept, new = [], []
    for entry in registry:
        left = counts.get(id(entry), 0)
        if left:
            counts[id(entry)] = left - 1
            kept.append(entry)
        else:
            new.append(entry)
    registry[:] = kept
    return new
)PY";

KelvamoorConnection* windowAt(std::uintptr_t address) {
    auto* window = qobject_cast<KelvamoorConnection*>(reinterpret_cast<QObject*>(address));
    if (!window) throw py::type_error("not a connection window");
    return window;
}

std::uintptr_t addressOf(QObject* object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

QWidget* widgetAt(std::uintptr_t address) {
    return address ? qobject_cast<QWidget*>(reinterpret_cast<QObject*>(address)) : nullptr;
}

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
        QCoreApplication::exit(exitStatusOf(e.value()));
        return;
    }
    py::module_::import("sys").attr("excepthook")(e.type(), e.value(), e.trace());
}

py::object getField(std::uintptr_t address, const std::string& name) {
    KelvamoorConnection* w = windowAt(address);
    auto optionalText = [](const std::optional<std::string>& v) {
        return v ? py::object(py::str(*v)) : py::none();
    };
    if (name == "ticket") return optionalText(w->ticket);
    if (name == "scrambler") return optionalText(w->scrambler);
    if (name == "withError") return py::bool_(w->withError);
    if (name == "anim") return py::int_(w->anim);
    if (name == "animInverted") return py::bool_(w->animInverted);
    if (name == "cancel") return py::bool_(w->cancel);
    if (name == "margin") return py::int_(w->margin);
    throw py::attribute_error(name);
}

void setField(std::uintptr_t address, const std::string& name, py::object value) {
    KelvamoorConnection* w = windowAt(address);
    auto optionalText = [&]() -> std::optional<std::string> {
        if (value.is_none()) return std::nullopt;
        return py::str(value).cast<std::string>();
    };
    if (name == "ticket")
        w->ticket = optionalText();
    else if (name == "scrambler")
        w->scrambler = optionalText();
    else if (name == "withError")
        w->withError = value.cast<bool>();
    else if (name == "anim")
        w->anim = value.cast<int>();
    else if (name == "animInverted")
        w->animInverted = value.cast<bool>();
    else if (name == "cancel")
        w->cancel = value.cast<bool>();
    else
        throw py::attribute_error("can't set attribute " + name);
}

std::uintptr_t getWidget(std::uintptr_t address, const std::string& name) {
    KelvamoorConnection* w = windowAt(address);
    if (name == "animTimer") return addressOf(w->animTimer);
    if (name == "frame") return addressOf(w->frame);
    if (name == "verticalLayout") return addressOf(w->verticalLayout);
    if (name == "image") return addressOf(w->image);
    if (name == "info") return addressOf(w->info);
    if (name == "progressBar") return addressOf(w->progressBar);
    if (name == "horizontalLayout") return addressOf(w->horizontalLayout);
    if (name == "cancelButton") return addressOf(w->cancelButton);
    throw py::attribute_error(name);
}

Json replyArgument(const py::tuple& args) {
    if (args.size() != 1) throw py::type_error("expected one argument: the broker reply");
    return script::toJson<Json>(args[0]);
}

// The window's operations as scripts call them; errors travel as Python exceptions.
py::object callOperation(std::uintptr_t address, const std::string& name, const py::tuple& args) {
    KelvamoorConnection* w = windowAt(address);
    auto none = [](auto&& action) {
        action();
        return py::none();
    };
    if (name == "goURL")
        return none([&] { w->goURL(QString::fromStdString(py::str(args[0]).cast<std::string>())); });
    if (name == "start") return none([&] { w->start(); });
    if (name == "startAnim") return none([&] { w->startAnim(); });
    if (name == "stopAnim") return none([&] { w->stopAnim(); });
    if (name == "updateAnim") return none([&] { w->updateAnim(); });
    if (name == "cancelPushed") return none([&] { w->cancelPushed(); });
    if (name == "isCanceled") return py::bool_(w->isCanceled());
    if (name == "closeWindow") return none([&] { w->closeWindow(); });
    if (name == "showError") return none([&] { w->showError(Error(py::str(args[0]).cast<std::string>())); });
    if (name == "processError") return none([&] { w->processError(replyArgument(args)); });
    if (name == "getVersion") return none([&] { w->getVersion(); });
    if (name == "version") return none([&] { w->version(replyArgument(args)); });
    if (name == "getTransportData") return none([&] { w->getTransportData(); });
    if (name == "transportDataReceived") return none([&] { w->transportDataReceived(replyArgument(args)); });
    throw py::attribute_error(name);
}

class ScriptRestRequest {
  public:
    ScriptRestRequest(const std::string& path, std::uintptr_t parentWindow, py::object done,
                      py::object params) {
        auto callable = std::make_shared<GilHeld>();
        callable->object = std::move(done);
        std::optional<RestRequest::Params> query;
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
                py::gil_scoped_acquire gil;
                try {
                    callable->object(script::fromJson(data));
                } catch (py::error_already_set& e) {
                    handleCallbackError(e);
                }
            },
            std::move(query));
        request_->setCertificateQuestion(certificateQuestion(window));
    }
    void get() { request_->get(); }

  private:
    std::unique_ptr<RestRequest> request_;
};

void initConnection(py::module_& m) {
    py::register_exception<RetryException>(m, "RetryException", PyExc_Exception);
    m.def(
        "translate",
        [](const std::string& context, const std::string& phrase) {
            return QCoreApplication::translate(context.c_str(), phrase.c_str()).toStdString();
        },
        py::arg("context"), py::arg("phrase"));
    m.def("_approveHost", [](const std::string& host, std::uintptr_t parent) {
        return approveHost(QString::fromStdString(host), widgetAt(parent));
    });
    m.def("_restApiUrl", [] { return RestRequest::restApiUrl().toStdString(); });
    m.def("_setRestApiUrl",
          [](const std::string& root) { RestRequest::setRestApiUrl(QString::fromStdString(root)); });
    m.def("_newWindow", [](std::uintptr_t parent) {
        return addressOf(static_cast<QDialog*>(new KelvamoorConnection(widgetAt(parent))));
    });
    m.def("_getField", &getField);
    m.def("_setField", &setField);
    m.def("_getWidget", &getWidget);
    m.def("_call", &callOperation);
    py::class_<ScriptRestRequest>(m, "_NativeRestRequest")
        .def(py::init<const std::string&, std::uintptr_t, py::object, py::object>())
        .def("get", &ScriptRestRequest::get);
}

script::SubmoduleRegistration registration("connection", &initConnection);

// The module's name table, completed on first use (the modules it names exist by then).
py::module_ connectionModule() {
    py::module_ module = py::module_::import("client.connection");
    if (!py::hasattr(module, "KelvamoorConnection")) {
        py::module_ builtins = py::module_::import("builtins");
        py::object code = builtins.attr("compile")(SCOPE_SOURCE, "<client.connection>", "exec");
        builtins.attr("exec")(code, module.attr("__dict__"));
    }
    return module;
}

} // namespace

ScriptOutcome runConnectionScript(KelvamoorConnection& window, const std::string& text) {
    script::Interpreter::start();
    py::gil_scoped_acquire gil;
    ScriptOutcome outcome;
    py::module_ module = connectionModule();
    py::module_ otools = py::module_::import("client.ovx.tools");
    const char* registries[] = {"_tasksToWait", "_unlinkFiles", "_execBeforeExit"};
    py::list before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = otools.attr(registries[i]).attr("copy")(); // a copy, not the list itself

    try {
        py::dict locals;
        locals["parent"] = module.attr("_wrap")(addressOf(static_cast<QDialog*>(&window)));
        py::module_ builtins = py::module_::import("builtins");
        py::object code = builtins.attr("compile")(py::str(text), "<connection script>", "exec");
        builtins.attr("exec")(code, module.attr("__dict__"), locals);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_SystemExit)) {
            outcome.kind = ScriptOutcome::Kind::Exit;
            outcome.exitStatus = exitStatusOf(e.value());
        } else if (e.matches(module.attr("RetryException"))) {
            outcome.kind = ScriptOutcome::Kind::Retry;
            outcome.text = py::str(e.value()).cast<std::string>();
        } else if (e.matches(PyExc_Exception)) {
            outcome.kind = ScriptOutcome::Kind::Failed;
            outcome.text = py::str(e.value()).cast<std::string>();
            outcome.trace = script::formatException(e.type(), e.value(), e.trace());
        } else {
            // An interrupt is never swallowed: the process ends.
            outcome.kind = ScriptOutcome::Kind::Exit;
            outcome.exitStatus = 1;
        }
    }

    auto entries = std::make_shared<ScriptEntries>();
    py::object takeNew = module.attr("_take_new");
    entries->tasks.object = takeNew(otools.attr(registries[0]), before[0]);
    entries->files.object = takeNew(otools.attr(registries[1]), before[1]);
    entries->hooks.object = takeNew(otools.attr(registries[2]), before[2]);
    outcome.entries = std::move(entries);
    return outcome;
}

void waitForTasksAndUnlink(const std::shared_ptr<ScriptEntries>& entries, std::chrono::milliseconds pause) {
    if (!entries) return;
    try {
        script::registries::waitForTasks(entries->tasks.object);
    } catch (...) {
    }
    try {
        script::registries::unlinkFiles(entries->files.object, pause);
    } catch (...) {
    }
}

void runExitHooks(const std::shared_ptr<ScriptEntries>& entries) {
    if (!entries) return;
    try {
        script::registries::execBeforeExit(entries->hooks.object);
    } catch (...) {
        // The first failure ends the hooks; the clean-up goes on without a word.
    }
}

} // namespace client

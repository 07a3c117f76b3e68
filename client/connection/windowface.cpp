/*
 * Builds the native half of the Python module that connection scripts run against. A member table
 * lets scripts read and set the connection window's fields, reach its widgets and call its
 * operations through `parent`. Each operation that may enter an event loop runs with the GIL
 * released, so the script's other threads keep going meanwhile. initConnection adds the module's
 * free functions and a native REST request class, and a static registration hooks it under the
 * name "connection". connectionModule then completes the module from the Python scope resource on
 * first use.
 */
#include "client/connection/windowface.h"

#include "client/app/boxseam.h"
#include "client/connection/approval.h"
#include "client/connection/connection.h"
#include "client/connection/retryexception.h"
#include "client/connection/scriptrestrequest.h"
#include "client/script/host.h"
#include "client/script/membertable.h"
#include "client/script/pyjson.h"
#include "client/script/qtbridge.h"
#include "client/script/submodules.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace py = pybind11;

namespace client {

namespace {

using Json = nlohmann::ordered_json;
using Window = KelvamoorConnection;
using Members = script::MemberTable::Of<Window>;

// Runs a window operation without the GIL: it may enter an event loop (a box, a script of its own), during
// which the script's other threads must go on.
template <class F> py::object released(F&& action) {
    {
        // The release scope closes before py::none() is returned, because handing a Python object
        // back needs the GIL again.
        py::gil_scoped_release release;
        action();
    }
    return py::none();
}

// Any one Python object is accepted and turned to text through str(), so a number passed as text
// arrives as its printed form. Zero or several arguments raise TypeError.
std::string textArgument(const py::tuple& args) {
    if (args.size() != 1) throw py::type_error("expected one argument");
    return py::str(args[0]).cast<std::string>();
}

// Reads the Python argument into JSON, so it must run with the GIL held. replyOperation calls it
// before releasing the GIL for that reason.
Json replyArgument(const py::tuple& args) {
    if (args.size() != 1) throw py::type_error("expected one argument: the broker reply");
    return script::toJson<Json>(args[0]);
}

// An operation without arguments, run without the GIL.
script::MemberTable::Member plainOperation(const char* name, void (Window::*action)()) {
    // The member pointer is captured by value, so the table entry keeps it after this function
    // returns.
    return Members::operation(
        name, [action](Window& w, const py::tuple&) { return released([&] { (w.*action)(); }); });
}

// An operation on the broker reply a script passes, run without the GIL.
script::MemberTable::Member replyOperation(const char* name, void (Window::*action)(const Json&)) {
    return Members::operation(name, [action](Window& w, const py::tuple& args) {
        // The reply is converted here, under the GIL; only the window call itself runs inside
        // released().
        const Json reply = replyArgument(args);
        return released([&] { (w.*action)(reply); });
    });
}

// Every field, widget and operation of the window that scripts reach through `parent`.
script::MemberTable members() {
    using Args = const py::tuple&;
    // Fields and widgets are reached by name. The string beside each widget is the Python Qt class
    // name given for it, and operations receive the call's argument tuple.
    return Members::table(
        "not a connection window",
        {
            Members::field("ticket", &Window::ticket),
            Members::field("scrambler", &Window::scrambler),
            Members::field("withError", &Window::withError),
            Members::field("anim", &Window::anim),
            Members::field("animInverted", &Window::animInverted),
            Members::field("cancel", &Window::cancel),
            Members::field("margin", &Window::margin),
            Members::widget("animTimer", &Window::animTimer, "QtCore.QTimer"),
            Members::widget("frame", &Window::frame, "QtWidgets.QFrame"),
            Members::widget("verticalLayout", &Window::verticalLayout, "QtWidgets.QVBoxLayout"),
            Members::widget("image", &Window::image, "QtWidgets.QLabel"),
            Members::widget("info", &Window::info, "QtWidgets.QLabel"),
            Members::widget("progressBar", &Window::progressBar, "QtWidgets.QProgressBar"),
            Members::widget("horizontalLayout", &Window::horizontalLayout, "QtWidgets.QHBoxLayout"),
            Members::widget("cancelButton", &Window::cancelButton, "QtWidgets.QPushButton"),
            Members::operation("goURL",
                               [](Window& w, Args a) {
                                   // The URL text is taken from the Python argument before the GIL
                                   // is dropped, since textArgument reads a Python object.
                                   const QString url = QString::fromStdString(textArgument(a));
                                   return released([&] { w.goURL(url); });
                               }),
            plainOperation("start", &Window::start),
            plainOperation("startAnim", &Window::startAnim),
            plainOperation("stopAnim", &Window::stopAnim),
            plainOperation("updateAnim", &Window::updateAnim),
            plainOperation("cancelPushed", &Window::cancelPushed),
            Members::operation("isCanceled",
                               [](Window& w, Args) { return script::MemberTable::toPython(w.isCanceled()); }),
            plainOperation("closeWindow", &Window::closeWindow),
            Members::operation("showError",
                               [](Window& w, Args a) {
                                   // As with goURL, the Error is built from the argument under the
                                   // GIL, and only showError runs released.
                                   const Error error(textArgument(a));
                                   return released([&] { w.showError(error); });
                               }),
            replyOperation("processError", &Window::processError),
            plainOperation("getVersion", &Window::getVersion),
            replyOperation("version", &Window::version),
            plainOperation("getTransportData", &Window::getTransportData),
            replyOperation("transportDataReceived", &Window::transportDataReceived),
        });
}

void initConnection(py::module_& m) {
    // A RetryException thrown in native code reaches scripts as a Python exception of that name,
    // derived from Exception, so a plain `except Exception` catches it.
    py::register_exception<RetryException>(m, "RetryException", PyExc_Exception);
    m.def(
        "translate",
        [](const std::string& context, const std::string& phrase) {
            // Returns the translation of `phrase` in `context` as UTF-8; Qt gives back the phrase
            // itself when no translation is loaded.
            return QCoreApplication::translate(context.c_str(), phrase.c_str()).toStdString();
        },
        py::arg("context"), py::arg("phrase"));
    m.def("_approveHost", [](const std::string& host, std::uintptr_t parent) {
        // The parent widget arrives as an integer address and is turned back into a widget while
        // the GIL is still held.
        QWidget* window = script::objectAt<QWidget>(parent);
        py::gil_scoped_release release; // the question is a box with an event loop of its own
        return approveHost(QString::fromStdString(host), window);
    });
    m.def("_notice", [](const std::string& text) {
        // A critical box titled "Notice" carrying the script's text; the box is built under the
        // GIL and shown after the GIL is released.
        BoxRequest box;
        box.kind = BoxKind::Critical;
        box.title = QStringLiteral("Notice");
        box.text = QString::fromStdString(text);
        py::gil_scoped_release release;
        askBox(box);
    });
    // The REST root is static RestRequest state, so reading or setting it here affects every
    // request that follows.
    m.def("_restApiUrl", [] { return RestRequest::restApiUrl().toStdString(); });
    m.def("_setRestApiUrl",
          [](const std::string& root) { RestRequest::setRestApiUrl(QString::fromStdString(root)); });
    // Creates a window whose parent is the widget at the given address and returns the window's
    // address as a QDialog pointer, which the scope code can wrap.
    m.def("_newWindow", [](std::uintptr_t parent) {
        return script::addressOf(
            static_cast<QDialog*>(new KelvamoorConnection(script::objectAt<QWidget>(parent))));
    });
    // Adds the window table's members to the module.
    members().bind(m);
    // Exposes ScriptRestRequest with a constructor taking a string, an address and two Python
    // objects, and with get as its only method.
    py::class_<ScriptRestRequest>(m, "_NativeRestRequest")
        .def(py::init<const std::string&, std::uintptr_t, py::object, py::object>())
        .def("get", &ScriptRestRequest::get);
}

// A namespace-scope object, so initConnection is registered under "connection" during static
// initialization, before any script runs.
script::SubmoduleRegistration registration("connection", &initConnection);

} // namespace

// Completes the module from the scope file in the Qt resources, with the window class name that
// file defines.
py::module_ connectionModule() {
    return script::completedModule("client.connection", "KelvamoorConnection",
                                   ":/client/connection/connectionscope.py");
}

} // namespace client

#include "client/connection/windowface.h"

#include "client/app/boxseam.h"
#include "client/connection/approval.h"
#include "client/connection/connection.h"
#include "client/connection/retryexception.h"
#include "client/connection/scriptrestrequest.h"
#include "client/script/host.h"
#include "client/script/pyjson.h"
#include "client/script/qtbridge.h"
#include "client/script/submodules.h"

#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace py = pybind11;

namespace client {

namespace {

using Json = nlohmann::ordered_json;
using Window = KelvamoorConnection;

KelvamoorConnection* windowAt(std::uintptr_t address) {
    auto* window = script::objectAt<KelvamoorConnection>(address);
    if (!window) throw py::type_error("not a connection window");
    return window;
}

// One name of the window's Python face: a field (`get`, and `set` when scripts may write it), a widget
// (`get` answers its address, `pythonClass` names its class in PyQt5) or an operation (`call`).
struct Member {
    enum class Kind { Field, Widget, Operation };
    const char* name;
    Kind kind;
    std::function<py::object(Window&)> get;
    std::function<void(Window&, py::handle)> set;
    const char* pythonClass = nullptr;
    std::function<py::object(Window&, const py::tuple&)> call;
};

py::object toPython(const std::optional<std::string>& text) {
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
    if (value.is_none()) return std::nullopt;
    return py::str(value).cast<std::string>();
}
template <> bool fromPython(py::handle value) {
    return value.cast<bool>();
}
template <> int fromPython(py::handle value) {
    return value.cast<int>();
}

template <class T> Member field(const char* name, T Window::*member) {
    Member m{name, Member::Kind::Field, [member](Window& w) { return toPython(w.*member); }, {}, nullptr, {}};
    if constexpr (!std::is_const_v<T>)
        m.set = [member](Window& w, py::handle value) { w.*member = fromPython<T>(value); };
    return m;
}

template <class T> Member widget(const char* name, T* Window::*member, const char* pythonClass) {
    return {name,
            Member::Kind::Widget,
            [member](Window& w) { return py::object(py::int_(script::addressOf(w.*member))); },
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
        py::gil_scoped_release release;
        action();
    }
    return py::none();
}

std::string textArgument(const py::tuple& args) {
    if (args.size() != 1) throw py::type_error("expected one argument");
    return py::str(args[0]).cast<std::string>();
}

Json replyArgument(const py::tuple& args) {
    if (args.size() != 1) throw py::type_error("expected one argument: the broker reply");
    return script::toJson<Json>(args[0]);
}

// Every field, widget and operation of the window that scripts reach through `parent`.
const std::vector<Member>& members() {
    using Args = const py::tuple&;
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

const Member& member(const std::string& name, Member::Kind kind) {
    for (const Member& m : members())
        if (m.kind == kind && name == m.name) return m;
    throw py::attribute_error(name);
}

// (name, "field" / "widget" / "operation", "writable" or the widget's class) for the scope to build from.
py::list describeMembers() {
    py::list described;
    for (const Member& m : members()) {
        switch (m.kind) {
        case Member::Kind::Field:
            described.append(py::make_tuple(m.name, "field", m.set ? "writable" : "read-only"));
            break;
        case Member::Kind::Widget:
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
    Window* w = windowAt(address);
    for (const Member& m : members())
        if (m.get && name == m.name) return m.get(*w);
    throw py::attribute_error(name);
}

void setMember(std::uintptr_t address, const std::string& name, py::object value) {
    const Member& m = member(name, Member::Kind::Field);
    if (!m.set) throw py::attribute_error("can't set attribute " + name);
    m.set(*windowAt(address), value);
}

py::object callMember(std::uintptr_t address, const std::string& name, const py::tuple& args) {
    return member(name, Member::Kind::Operation).call(*windowAt(address), args);
}

void initConnection(py::module_& m) {
    py::register_exception<RetryException>(m, "RetryException", PyExc_Exception);
    m.def(
        "translate",
        [](const std::string& context, const std::string& phrase) {
            return QCoreApplication::translate(context.c_str(), phrase.c_str()).toStdString();
        },
        py::arg("context"), py::arg("phrase"));
    m.def("_approveHost", [](const std::string& host, std::uintptr_t parent) {
        QWidget* window = script::objectAt<QWidget>(parent);
        py::gil_scoped_release release; // the question is a box with an event loop of its own
        return approveHost(QString::fromStdString(host), window);
    });
    m.def("_notice", [](const std::string& text) {
        BoxRequest box;
        box.kind = BoxKind::Critical;
        box.title = QStringLiteral("Notice");
        box.text = QString::fromStdString(text);
        py::gil_scoped_release release;
        askBox(box);
    });
    m.def("_restApiUrl", [] { return RestRequest::restApiUrl().toStdString(); });
    m.def("_setRestApiUrl",
          [](const std::string& root) { RestRequest::setRestApiUrl(QString::fromStdString(root)); });
    m.def("_newWindow", [](std::uintptr_t parent) {
        return script::addressOf(
            static_cast<QDialog*>(new KelvamoorConnection(script::objectAt<QWidget>(parent))));
    });
    m.def("_members", &describeMembers);
    m.def("_get", &getMember);
    m.def("_set", &setMember);
    m.def("_call", &callMember);
    py::class_<ScriptRestRequest>(m, "_NativeRestRequest")
        .def(py::init<const std::string&, std::uintptr_t, py::object, py::object>())
        .def("get", &ScriptRestRequest::get);
}

script::SubmoduleRegistration registration("connection", &initConnection);

} // namespace

py::module_ connectionModule() {
    // Read once: the module keeps what it ran.
    static const std::string source = [] {
        QFile file(QStringLiteral(":/client/connection/connectionscope.py"));
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    }();
    return script::completedModule("client.connection", "KelvamoorConnection", source.c_str());
}

} // namespace client

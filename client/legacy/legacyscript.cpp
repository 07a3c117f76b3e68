/*
 * Exposes the legacy login form to Python. Two submodules are registered during static
 * initialisation: legacy.desktop_nfc, with the legacy constants and a member table that lets
 * scripts call LoginController's handlers and reach its widgets, and nfc.nfc, with the card
 * reader. runLegacyScript runs a broker's script against the client.legacy.desktop_nfc module with
 * a wrapped controller, and bindProgramScope hands that module the window and the form's widgets.
 * Both start the interpreter and hold the GIL for their whole run, and both pass C++ objects to
 * Python by address.
 */
#include "client/legacy/legacyscript.h"

#include "client/core/error.h"
#include "client/legacy/constants.h"
#include "client/legacy/logincontroller.h"
#include "client/nfc/nfc.h"
#include "client/script/host.h"
#include "client/script/membertable.h"
#include "client/script/qtbridge.h"
#include "client/script/scriptrunner.h"
#include "client/script/submodules.h"

#include "ui_desc_client.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <cstdint>

namespace py = pybind11;

namespace client::legacy {

namespace {

using script::addressOf;

using Members = script::MemberTable::Of<LoginController>;

// Any object is accepted and turned into text through Python's str, so msg_info(5) shows "5"; a
// call with fewer than i+1 arguments raises TypeError.
QString textArgument(const py::tuple& args, size_t i = 0) {
    if (args.size() <= i) throw py::type_error("missing argument");
    return QString::fromStdString(py::str(args[i]).cast<std::string>());
}

// A controller operation as scripts call it; a failure travels as a Python exception.
template <class F> script::MemberTable::Member handled(const char* name, F action) {
    // Errors already raised in Python pass through unchanged; any other std::exception becomes a
    // ValueError with the same text, and a call that succeeds returns None to the script.
    return Members::operation(name, [action](LoginController& c, const py::tuple& args) {
        try {
            action(c, args);
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::exception& e) {
            throw py::value_error(e.what());
        }
        return py::none();
    });
}

// The controller's widgets and operations that scripts reach through `parent`.
script::MemberTable members() {
    using C = LoginController&;
    using Args = const py::tuple&;
    // is_login is the one operation not wrapped by handled: it gives the script the controller's
    // answer converted by toPython instead of None.
    return Members::table(
        "not a login controller",
        {
            handled("msg_clear", [](C c, Args) { c.msg_clear(); }),
            handled("msg_error", [](C c, Args a) { c.msg_error(textArgument(a)); }),
            handled("msg_info", [](C c, Args a) { c.msg_info(textArgument(a)); }),
            handled("login_textChanged", [](C c, Args a) { c.login_textChanged(textArgument(a)); }),
            handled("password_textChanged", [](C c, Args a) { c.password_textChanged(textArgument(a)); }),
            handled("sign_true", [](C c, Args) { c.sign_true(); }),
            Members::operation("is_login",
                               [](C c, Args) { return script::MemberTable::toPython(c.is_login()); }),
            handled("set_auth",
                    [](C c, Args a) { c.set_auth(a.size() > 0 && py::bool_(a[0]).cast<bool>()); }),
            handled("sign_false", [](C c, Args) { c.sign_false(); }),
            handled("sign_clicked", [](C c, Args) { c.sign_clicked(); }),
            handled("sign_check", [](C c, Args) { c.sign_check(); }),
            handled("sign_enabled",
                    [](C c, Args a) {
                        // A missing argument or None gives nullopt, which sign_enabled treats as
                        // false; any other value goes through Python's truth test, so
                        // sign_enabled(0) disables and sign_enabled("x") enables.
                        c.sign_enabled(a.size() > 0 && !a[0].is_none() ? std::optional<bool>(py::bool_(a[0]))
                                                                       : std::nullopt);
                    }),
            handled("services_update", [](C c, Args) { c.services_update(); }),
            handled("services_changed", [](C c, Args) { c.services_changed(); }),
            handled("connect_update", [](C c, Args) { c.connect_update(); }),
            handled("connect_clicked", [](C c, Args) { c.connect_clicked(); }),
            handled("auths", [](C c, Args) { c.auths(); }),
            handled("authenticator_changed", [](C c, Args) { c.authenticator_changed(); }),
            handled("set_logo", [](C c, Args a) { c.set_logo(textArgument(a)); }),
            handled("_quit", [](C c, Args) { c.quit(); }),
            Members::widget("loginLabel", &LoginController::loginLabel, "QtWidgets.QLabel"),
            Members::widget("login", &LoginController::login, "QtWidgets.QLineEdit"),
            Members::widget("passwordLabel", &LoginController::passwordLabel, "QtWidgets.QLabel"),
            Members::widget("password", &LoginController::password, "QtWidgets.QLineEdit"),
            Members::widget("authenticator", &LoginController::authenticator, "QtWidgets.QComboBox"),
            Members::widget("sign", &LoginController::sign, "QtWidgets.QPushButton"),
            Members::widget("services", &LoginController::services, "QtWidgets.QComboBox"),
            Members::widget("connect", &LoginController::connectButton, "QtWidgets.QPushButton"),
            Members::widget("message", &LoginController::message, "QtWidgets.QLabel"),
            Members::widget("logo", &LoginController::logo, "QtWidgets.QLabel"),
            Members::readOnlyField("auth_user", &LoginController::auth_user),
        });
}

void initDesktopNfc(py::module_& m) {
    using namespace constants;
    // The constants are copies: a script that changes one of these attributes changes nothing the
    // form's validators check.
    m.attr("AUTH_TYPE_NFC") = AUTH_TYPE_NFC;
    m.attr("AUTH_TYPE_IP") = AUTH_TYPE_IP;
    m.attr("AUTH_NFC_WAIT") = AUTH_NFC_WAIT;
    m.attr("PASSWORD_LENGTH_MIN") = PASSWORD_LENGTH_MIN;
    m.attr("PASSWORD_LENGTH_MAX") = PASSWORD_LENGTH_MAX;
    m.attr("PASSWORD_REGEXP") = PASSWORD_REGEXP;
    m.attr("DOMAIN_REGEXP") = DOMAIN_REGEXP;
    m.attr("LOGIN_REGEXP") = LOGIN_REGEXP;
    m.attr("LOGIN_LENGTH_MIN") = LOGIN_LENGTH_MIN;
    m.attr("LOGIN_LENGTH_MAX") = LOGIN_LENGTH_MAX;
    // The controller table joins this same module, so scripts find the operations and widgets
    // beside the constants.
    members().bind(m);
}

// A namespace-scope object, so its constructor runs during static initialisation, before main,
// handing initDesktopNfc over under the name legacy.desktop_nfc.
script::SubmoduleRegistration registration("legacy.desktop_nfc", &initDesktopNfc);

// The card reader as scripts see it: the service and the card it finds. A poll blocks without the GIL.
void initNfc(py::module_& m) {
    py::class_<nfc::nfc_target>(m, "nfc_target")
        .def("uid", &nfc::nfc_target::uid)
        .def("uid2str", &nfc::nfc_target::uid2str)
        .def("str_nfc_modulation_type", &nfc::nfc_target::str_nfc_modulation_type)
        .def("str_nfc_target", &nfc::nfc_target::str_nfc_target);
    // NFC is constructed from Python with no arguments; close and version pass straight through to
    // the reader.
    py::class_<nfc::NFC>(m, "NFC")
        .def(py::init<>())
        .def(
            "poll",
            [](nfc::NFC& reader, uint8_t wait) {
                std::optional<nfc::nfc_target> card;
                {
                    // The inner block ends the release before py::cast, which needs the GIL back.
                    py::gil_scoped_release released;
                    card = reader.poll(wait);
                }
                // A found card is moved into a new Python object; no card gives None.
                return card ? py::cast(std::move(*card)) : py::object(py::none());
            },
            py::arg("wait") = nfc::POLL_WAIT_TIME)
        .def("close", &nfc::NFC::close)
        .def("version", &nfc::NFC::version);
    m.attr("POLL_WAIT_TIME") = nfc::POLL_WAIT_TIME;
    // str2hex takes a sequence of byte values, which pybind11's stl caster converts to the vector.
    m.def("str2hex", [](const std::vector<uint8_t>& bytes) { return nfc::str2hex(bytes); });
    m.def("hex_dump", &nfc::hex_dump);
}

script::SubmoduleRegistration nfcRegistration("nfc.nfc", &initNfc);

// The module's name table.
py::module_ legacyModule() {
    return script::completedModule("client.legacy.desktop_nfc", "client", ":/client/legacy/legacyscope.py");
}
} // namespace

void runLegacyScript(LoginController& controller, const std::string& text) {
    // The interpreter is started and the GIL taken before any Python object is made; the guard
    // holds the GIL until return, across the outcome handling too.
    script::Interpreter::start();
    py::gil_scoped_acquire gil;
    script::ScriptOutcome outcome;
    try {
        py::module_ module = legacyModule();
        // The module's _controller receives the controller's address and returns the object the
        // script sees as parent; runScript then runs text with it.
        outcome = script::runScript(module, module.attr("_controller")(addressOf(&controller)), text);
    } catch (py::error_already_set& e) {
        // Python errors that runScript does not report as an outcome, such as one from building
        // the module or the wrapper, become client::Error with the exception's str.
        throw Error(py::str(e.value()).cast<std::string>());
    }
    switch (outcome.kind) {
    case script::ScriptOutcome::Kind::Returned:
        return;
    case script::ScriptOutcome::Kind::Raised:
        // A raised error with an empty message is reported by outcome.type instead, so the Error
        // still names what went wrong.
        throw Error(outcome.text.empty() ? outcome.type : outcome.text);
    case script::ScriptOutcome::Kind::Exit:
        // exit only asks the running event loop to stop with this status; control comes back here
        // and the caller returns first.
        QCoreApplication::exit(outcome.exitStatus);
        return;
    }
}

void bindProgramScope(LoginController& controller, QWidget& window, Ui_client& ui) {
    script::Interpreter::start();
    py::gil_scoped_acquire gil;
    py::module_ module = legacyModule();
    py::dict form;
    // The keys keep the designer's member names, which differ from the controller's own names for
    // the same widgets: LoginLineEdit here, login in the member table.
    form["logo"] = addressOf(ui.logo);
    form["message"] = addressOf(ui.message);
    form["LoginLabel"] = addressOf(ui.LoginLabel);
    form["LoginLineEdit"] = addressOf(ui.LoginLineEdit);
    form["passwordLabel"] = addressOf(ui.passwordLabel);
    form["PasswordLineEdit"] = addressOf(ui.PasswordLineEdit);
    form["AuthenticatorComboBox"] = addressOf(ui.AuthenticatorComboBox);
    form["ServicesComboBox"] = addressOf(ui.ServicesComboBox);
    form["SignButton"] = addressOf(ui.SignButton);
    form["ConnectButton"] = addressOf(ui.ConnectButton);
    module.attr("_bind_program")(addressOf(&controller), addressOf(&window), form);
}

} // namespace client::legacy

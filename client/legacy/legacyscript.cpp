#include "client/legacy/legacyscript.h"

#include "client/core/error.h"
#include "client/legacy/constants.h"
#include "client/legacy/logincontroller.h"
#include "client/nfc/nfc.h"
#include "client/script/host.h"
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

const char* const SCOPE_SOURCE = R"PY(
import sys, time, signal, threading
import six
import PyQt5
from PyQt5 import QtWidgets, QtGui, QtCore
from PyQt5.QtWidgets import QWidget, QApplication, QMessageBox
from PyQt5.QtGui import QPixmap, QRegExpValidator
from PyQt5.QtCore import QRegExp, Qt, QObject
from PyQt5 import sip as _sip
from client import config
from client.log import logger
from client.kelvamoor import KELVAMOOR
from client.nfc.nfc import NFC

_WIDGETS = (("loginLabel", QtWidgets.QLabel), ("login", QtWidgets.QLineEdit),
            ("passwordLabel", QtWidgets.QLabel), ("password", QtWidgets.QLineEdit),
            ("authenticator", QtWidgets.QComboBox), ("sign", QtWidgets.QPushButton),
            ("services", QtWidgets.QComboBox), ("connect", QtWidgets.QPushButton),
            ("message", QtWidgets.QLabel), ("logo", QtWidgets.QLabel))
_FORM = (("logo", QtWidgets.QLabel), ("message", QtWidgets.QLabel), ("LoginLabel", QtWidgets.QLabel),
         ("LoginLineEdit", QtWidgets.QLineEdit), ("passwordLabel", QtWidgets.QLabel),
         ("PasswordLineEdit", QtWidgets.QLineEdit), ("AuthenticatorComboBox", QtWidgets.QComboBox),
         ("ServicesComboBox", QtWidgets.QComboBox), ("SignButton", QtWidgets.QPushButton),
         ("ConnectButton", QtWidgets.QPushButton))


class client(QObject):
    """The login controller."""


def _operation(name):
    def operation(self, *args):
        return _call(_sip.unwrapinstance(self), name, args)
    operation.__name__ = name
    return operation


def _widget(name, kind):
    return property(lambda self: _sip.wrapinstance(_getWidget(_sip.unwrapinstance(self), name), kind))


for _name in ("msg_clear", "msg_error", "msg_info", "login_textChanged", "password_textChanged", "sign_true",
              "is_login", "set_auth", "sign_false", "sign_clicked", "sign_check", "sign_enabled",
              "services_update", "services_changed", "connect_update", "connect_clicked", "auths",
              "authenticator_changed", "set_logo", "_quit"):
    setattr(client, _name, _operation(_name))
for _name, _kind in _WIDGETS:
    setattr(client, _name, _widget(_name, _kind))
client.auth_user = property(lambda self: _call(_sip.unwrapinstance(self), "auth_user", ()))
del _name, _kind


class MyWindow(QWidget):
    """The legacy login window."""


class Ui_client(object):
    """The log-in form."""


def sigint_handler(*args):
    """Handler for the SIGINT signal."""
    logger.debug("sigint_handler")
    cl._quit()


def _controller(address):
    controller = _sip.wrapinstance(address, QObject)
    if not isinstance(controller, client):
        controller.__class__ = client
    return controller


def _bind_program(controller, window, form):
    global cl, app, ui, icon
    cl = _controller(controller)
    w = _sip.wrapinstance(window, QWidget)
    if not isinstance(w, MyWindow):
        w.__class__ = MyWindow
    globals()["window"] = w
    app = QApplication.instance()
    ui = Ui_client()
    for name, kind in _FORM:
        setattr(ui, name, _sip.wrapinstance(form[name], kind))
    icon = w.windowIcon()
)PY";

using script::addressOf;

LoginController* controllerAt(std::uintptr_t address) {
    auto* controller = script::objectAt<LoginController>(address);
    if (!controller) throw py::type_error("not a login controller");
    return controller;
}

std::uintptr_t getWidget(std::uintptr_t address, const std::string& name) {
    LoginController* c = controllerAt(address);
    if (name == "loginLabel") return addressOf(c->loginLabel);
    if (name == "login") return addressOf(c->login);
    if (name == "passwordLabel") return addressOf(c->passwordLabel);
    if (name == "password") return addressOf(c->password);
    if (name == "authenticator") return addressOf(c->authenticator);
    if (name == "sign") return addressOf(c->sign);
    if (name == "services") return addressOf(c->services);
    if (name == "connect") return addressOf(c->connectButton);
    if (name == "message") return addressOf(c->message);
    if (name == "logo") return addressOf(c->logo);
    throw py::attribute_error(name);
}

QString textArgument(const py::tuple& args, size_t i = 0) {
    if (args.size() <= i) throw py::type_error("missing argument");
    return QString::fromStdString(py::str(args[i]).cast<std::string>());
}

// The controller's operations as scripts call them; a failure travels as a Python exception.
py::object callOperation(std::uintptr_t address, const std::string& name, const py::tuple& args) {
    LoginController* c = controllerAt(address);
    auto none = [&](auto&& action) {
        try {
            action();
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::exception& e) {
            throw py::value_error(e.what());
        }
        return py::none();
    };
    if (name == "msg_clear") return none([&] { c->msg_clear(); });
    if (name == "msg_error") return none([&] { c->msg_error(textArgument(args)); });
    if (name == "msg_info") return none([&] { c->msg_info(textArgument(args)); });
    if (name == "login_textChanged") return none([&] { c->login_textChanged(textArgument(args)); });
    if (name == "password_textChanged") return none([&] { c->password_textChanged(textArgument(args)); });
    if (name == "sign_true") return none([&] { c->sign_true(); });
    if (name == "is_login") return py::bool_(c->is_login());
    if (name == "set_auth")
        return none([&] { c->set_auth(args.size() > 0 && py::bool_(args[0]).cast<bool>()); });
    if (name == "sign_false") return none([&] { c->sign_false(); });
    if (name == "sign_clicked") return none([&] { c->sign_clicked(); });
    if (name == "sign_check") return none([&] { c->sign_check(); });
    if (name == "sign_enabled")
        return none([&] {
            c->sign_enabled(args.size() > 0 && !args[0].is_none() ? std::optional<bool>(py::bool_(args[0]))
                                                                  : std::nullopt);
        });
    if (name == "services_update") return none([&] { c->services_update(); });
    if (name == "services_changed") return none([&] { c->services_changed(); });
    if (name == "connect_update") return none([&] { c->connect_update(); });
    if (name == "connect_clicked") return none([&] { c->connect_clicked(); });
    if (name == "auths") return none([&] { c->auths(); });
    if (name == "authenticator_changed") return none([&] { c->authenticator_changed(); });
    if (name == "set_logo") return none([&] { c->set_logo(textArgument(args)); });
    if (name == "_quit") return none([&] { c->quit(); });
    if (name == "auth_user") return py::bool_(c->auth_user);
    throw py::attribute_error(name);
}

void initDesktopNfc(py::module_& m) {
    using namespace constants;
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
    m.def("_call", &callOperation);
    m.def("_getWidget", &getWidget);
}

script::SubmoduleRegistration registration("legacy.desktop_nfc", &initDesktopNfc);

// The card reader as scripts see it: the service and the card it finds. A poll blocks without the GIL.
void initNfc(py::module_& m) {
    py::class_<nfc::nfc_target>(m, "nfc_target")
        .def("uid", &nfc::nfc_target::uid)
        .def("uid2str", &nfc::nfc_target::uid2str)
        .def("str_nfc_modulation_type", &nfc::nfc_target::str_nfc_modulation_type)
        .def("str_nfc_target", &nfc::nfc_target::str_nfc_target);
    py::class_<nfc::NFC>(m, "NFC")
        .def(py::init<>())
        .def(
            "poll",
            [](nfc::NFC& reader, uint8_t wait) {
                std::optional<nfc::nfc_target> card;
                {
                    py::gil_scoped_release released;
                    card = reader.poll(wait);
                }
                return card ? py::cast(std::move(*card)) : py::object(py::none());
            },
            py::arg("wait") = nfc::POLL_WAIT_TIME)
        .def("close", &nfc::NFC::close)
        .def("version", &nfc::NFC::version);
    m.attr("POLL_WAIT_TIME") = nfc::POLL_WAIT_TIME;
    m.def("str2hex", [](const std::vector<uint8_t>& bytes) { return nfc::str2hex(bytes); });
    m.def("hex_dump", &nfc::hex_dump);
}

script::SubmoduleRegistration nfcRegistration("nfc.nfc", &initNfc);

// The module's name table.
py::module_ legacyModule() {
    return script::completedModule("client.legacy.desktop_nfc", "client", SCOPE_SOURCE);
}
} // namespace

void runLegacyScript(LoginController& controller, const std::string& text) {
    script::Interpreter::start();
    py::gil_scoped_acquire gil;
    script::ScriptOutcome outcome;
    try {
        py::module_ module = legacyModule();
        outcome = script::runScript(module, module.attr("_controller")(addressOf(&controller)), text);
    } catch (py::error_already_set& e) {
        throw Error(py::str(e.value()).cast<std::string>());
    }
    switch (outcome.kind) {
    case script::ScriptOutcome::Kind::Returned:
        return;
    case script::ScriptOutcome::Kind::Raised:
        throw Error(outcome.text.empty() ? outcome.type : outcome.text);
    case script::ScriptOutcome::Kind::Exit:
        QCoreApplication::exit(outcome.exitStatus);
        return;
    }
}

void bindProgramScope(LoginController& controller, QWidget& window, Ui_client& ui) {
    script::Interpreter::start();
    py::gil_scoped_acquire gil;
    py::module_ module = legacyModule();
    py::dict form;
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

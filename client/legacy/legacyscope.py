# The scope of a connection script the legacy login window runs: the name table of the module
# `client.legacy.desktop_nfc`, completed once per process around the natives the controller binds.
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

_FORM = (("logo", QtWidgets.QLabel), ("message", QtWidgets.QLabel), ("LoginLabel", QtWidgets.QLabel),
         ("LoginLineEdit", QtWidgets.QLineEdit), ("passwordLabel", QtWidgets.QLabel),
         ("PasswordLineEdit", QtWidgets.QLineEdit), ("AuthenticatorComboBox", QtWidgets.QComboBox),
         ("ServicesComboBox", QtWidgets.QComboBox), ("SignButton", QtWidgets.QPushButton),
         ("ConnectButton", QtWidgets.QPushButton))


class client(QObject):
    """The login controller."""


_install(client, _sip.unwrapinstance)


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

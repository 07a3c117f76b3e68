# The scope every connection script runs in: the name table of the module `client.connection`, completed
# once per process around the natives the window binds.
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
    _notice(str(data.data))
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


_install(KelvamoorConnection, _address)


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

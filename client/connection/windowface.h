#pragma once
// The connection window's Python face: the module `client.connection`, whose name table is the global table
// of every connection script of the process. It holds the natives below and what connectionscope.py adds: the
// window class `KelvamoorConnection` (a PyQt5 QDialog subclass with the window's fields, widgets and
// operations), `RestRequest`, `RetryException`, `approveHost`, `done` and the registration records of the
// runs.

#include <pybind11/pybind11.h>

namespace client {

// The module, completed on its first use. Call with the GIL held.
pybind11::module_ connectionModule();

} // namespace client

// client.wstunnel for connection scripts. Tunnel threads never touch Python: everything a script reaches here
// is plain C++ state, and every wait runs without the GIL.

#include "client/script/submodules.h"
#include "client/tunnel/ws/wstunnel.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace client::wstunnel {

namespace {

// None means the Timeout default. An int stays whole and a float keeps its fraction. bool passes
// the int check, so True is one second.
Timeout timeoutOf(const py::handle& value) {
    if (value.is_none()) return Timeout();
    if (py::isinstance<py::int_>(value)) return Timeout(value.cast<long long>());
    if (py::isinstance<py::float_>(value)) return Timeout(value.cast<double>());
    throw py::type_error("timeout must be a number or None");
}

// The inverse of `timeoutOf`: no seconds gives None, a whole value an int, and anything else a
// float. For example, 30 comes back as 30 and 2.5 as 2.5.
py::object timeoutValue(const Timeout& timeout) {
    if (!timeout.seconds()) return py::none();
    if (timeout.whole()) return py::int_(static_cast<long long>(*timeout.seconds()));
    return py::float_(*timeout.seconds());
}

std::optional<long long> portOf(const py::handle& value) {
    if (value.is_none()) return std::nullopt;
    // Only int or None are accepted here, so 80.0 raises TypeError, unlike `localPort` of
    // `wstunnel()`.
    if (!py::isinstance<py::int_>(value)) throw py::type_error("port must be an int or None");
    return value.cast<long long>();
}

py::module_ thisModule() {
    return py::module_::import("client.wstunnel");
}

// A relay class is recognised by identity with the module attribute named after each candidate.
// Any other class, even a subclass, raises TypeError.
const RelayClass* relayClassOf(const py::handle& value) {
    if (value.is_none()) return nullptr;
    py::module_ module = thisModule();
    for (const RelayClass* candidate :
         {&WSTunnelLomondThread::relayClass, &WSTunnelWebsocketThread::relayClass})
        if (value.is(module.attr(candidate->name))) return candidate;
    throw py::type_error("onConnect must be a relay class of this module or None");
}

// A relay class exposes a static `setUrl` and a class-level read-only `url`, both backed by the
// C++ class's static state.
template <class RelayType> void bindRelayClass(py::module_& m, const char* name) {
    py::class_<RelayType, Status, std::shared_ptr<RelayType>>(m, name)
        .def_static("setUrl", &RelayType::setUrl, py::arg("url"))
        .def_property_readonly_static("url", [](py::object) { return RelayType::url(); });
}

void initWstunnel(py::module_& m) {
    m.attr("STATUS_CONNECTING") = int(STATUS_CONNECTING);
    m.attr("STATUS_LISTENING") = int(STATUS_LISTENING);
    m.attr("STATUS_ERROR") = int(STATUS_ERROR);
    m.attr("STATUS_INIT") = int(STATUS_INIT);
    m.attr("STATUS_CLOSE") = int(STATUS_CLOSE);
    m.attr("BUFFER_SIZE") = BUFFER_SIZE;
    m.attr("CONNECTION_TTL") = CONNECTION_TTL;
    m.attr("SLEEP_TIME") = SLEEP_TIME;

    py::register_exception<CloseConnection>(m, "CloseConnection");

    py::class_<Status, std::shared_ptr<Status>>(m, "Status")
        .def(py::init<int>(), py::arg("status"))
        .def_property("status", &Status::getStatus, &Status::setStatus)
        .def("setStatus", &Status::setStatus, py::arg("status"))
        .def("getStatus", &Status::getStatus)
        .def("isStatus", &Status::isStatus, py::arg("status"));

    bindRelayClass<WSTunnelLomondThread>(m, "WSTunnelLomondThread");
    bindRelayClass<WSTunnelWebsocketThread>(m, "WSTunnelWebsocketThread");
    // `WSTunnel` is bound to the same class object as the relay class named by a default WSTunnel.
    // Because it is the same object, `relayClassOf` accepts it.
    m.attr("WSTunnel") = m.attr(WSTunnel().name);

    py::class_<SocketThread, Status, std::shared_ptr<SocketThread>>(m, "SocketThread")
        .def(py::init([](const std::string& ip, const py::object& port, const py::object& timeout) {
                 return std::make_shared<SocketThread>(ip, portOf(port), timeoutOf(timeout));
             }),
             py::arg("ip"), py::arg("port"), py::arg("timeout"))
        .def("start", &SocketThread::start)
        .def(
            "join",
            [](SocketThread& self, const py::object& timeout) {
                std::optional<double> limit;
                // The timeout is in seconds and clamped at zero: 1.5 waits 1500 ms, and -2 returns
                // at once.
                if (!timeout.is_none()) limit = timeout.cast<double>();
                py::gil_scoped_release release;
                // Without a timeout the join waits until the thread ends, with the GIL released
                // the whole time.
                if (!limit) return self.join();
                self.join(std::chrono::milliseconds(static_cast<long long>(std::max(0.0, *limit) * 1000)));
            },
            py::arg("timeout") = py::none())
        .def("is_alive", &SocketThread::isAlive)
        .def("close", &SocketThread::close, py::call_guard<py::gil_scoped_release>())
        .def_property(
            "port", [](SocketThread& self) { return self.port(); },
            [](SocketThread& self, const py::object& port) { self.setPort(portOf(port)); })
        .def_property_readonly("_port", &SocketThread::storedPort)
        .def_property_readonly("socket", &SocketThread::socket)
        .def_property_readonly("_socket", &SocketThread::storedSocket)
        .def_property_readonly("ip", &SocketThread::ip)
        .def_property_readonly("timeout", [](SocketThread& self) { return timeoutValue(self.timeout()); })
        .def_property(
            "onConnect",
            [](SocketThread& self) -> py::object {
                const RelayClass* relayClass = self.onConnect();
                // The descriptor is mapped back to the class object stored in the module, so
                // assigning and then reading `onConnect` gives the same object.
                return relayClass ? py::object(thisModule().attr(relayClass->name)) : py::none();
            },
            [](SocketThread& self, const py::object& value) { self.setOnConnect(relayClassOf(value)); });

    py::options documentation;
    // Function signatures are left out of the docstring, so `__doc__` is only the text given
    // below.
    documentation.disable_function_signatures(); // scripts read exactly the text given below
    m.def(
        "wstunnel",
        [](const std::string& url, const py::object& localPort, const py::object& timeout) {
            std::optional<long long> port;
            // Whatever int() takes: a number loses its fraction, a text must spell a whole number.
            if (!localPort.is_none())
                port = py::int_(py::module_::import("builtins").attr("int")(localPort)).cast<long long>();
            Timeout ttl = timeoutOf(timeout);
            TunnelHandle handle;
            {
                py::gil_scoped_release release;
                // The tunnel setup runs without the GIL, since it may wait for the local port.
                handle = wstunnel(url, port, ttl);
            }
            return py::make_tuple(handle.thread, handle.port);
        },
        py::arg("url"), py::arg("localPort") = py::none(), py::arg("timeout") = CONNECTION_TTL,
        "Returns the Thread created and the local redirected port as a list: (thread, port)");
}

const script::SubmoduleRegistration registration("wstunnel", &initWstunnel);

} // namespace

} // namespace client::wstunnel

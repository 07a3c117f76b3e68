// `client.forward` for connection scripts: forward(), ForwardThread and the objects its fields show. The
// forward's own threads never touch Python; every call that waits releases the GIL.

#include "client/tunnel/ssh/forward.h"
#include "client/script/submodules.h"

#include <pybind11/stl.h>

#include <climits>

namespace py = pybind11;

namespace client::script {

namespace {

using forward::ForwardThread;

// int(value) as the script language converts it ("22" and 22.0 included).
int toInt(const py::handle& value) {
    // Building py::int_ from an object calls Python's int(), so 22.9 truncates to 22 and a
    // non-numeric string raises ValueError. PyLong_AsLongLong answers -1 both for a real -1 and on
    // overflow; only a set error marks failure.
    py::int_ number(py::reinterpret_borrow<py::object>(value));
    long long result = PyLong_AsLongLong(number.ptr());
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    // The bound is int's range, not a port range: 2**40 raises "port out of range", while 70000
    // passes here.
    if (result < INT_MIN || result > INT_MAX) throw py::value_error("port out of range");
    return int(result);
}

// str() of any value, so 22 becomes "22" and None becomes "None".
std::string text(const py::handle& value) {
    return py::str(value).cast<std::string>();
}

forward::WaitTime toWaitTime(const py::handle& value) {
    // bool is a subclass of int but is excluded here, and it is no float either, so True raises
    // TypeError. The text keeps str() of the value (10 gives "10", 2.5 gives "2.5"), and `whole`
    // records that an int was given.
    bool whole = py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
    if (!whole && !py::isinstance<py::float_>(value)) throw py::type_error("waitTime must be a number");
    return forward::WaitTime(py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>(),
                             text(value), whole);
}

py::tuple pair(const std::pair<std::shared_ptr<ForwardThread>, int>& result) {
    return py::make_tuple(result.first, result.second);
}

void initForward(py::module_& m) {
    m.doc() = "SSH local port forward";

    py::class_<forward::SshConnection, std::shared_ptr<forward::SshConnection>>(m, "SSHClient")
        .def_property_readonly("useCount", &forward::SshConnection::useCount);
    py::class_<forward::StopEvent, std::shared_ptr<forward::StopEvent>>(m, "Event")
        .def("is_set", &forward::StopEvent::isSet);
    py::class_<forward::IdleTimer, std::shared_ptr<forward::IdleTimer>>(m, "Timer");
    py::class_<forward::ForwardServer, std::shared_ptr<forward::ForwardServer>>(m, "ForwardServer")
        .def_property_readonly("server_address", [](const forward::ForwardServer& server) {
            auto address = server.serverAddress();
            return py::make_tuple(address.host, address.port);
        });

    // Unlike forward(), the constructor has no defaults: every argument, localPort included, must
    // be given, and each goes through toInt, text or toWaitTime.
    py::class_<ForwardThread, std::shared_ptr<ForwardThread>>(m, "ForwardThread")
        .def(py::init([](py::object server, py::object port, py::object username, py::object password,
                         py::object localPort, py::object redirectHost, py::object redirectPort,
                         py::object waitTime) {
                 return std::make_shared<ForwardThread>(text(server), toInt(port), text(username),
                                                        text(password), toInt(localPort), text(redirectHost),
                                                        toInt(redirectPort), toWaitTime(waitTime));
             }),
             py::arg("server"), py::arg("port"), py::arg("username"), py::arg("password"),
             py::arg("localPort"), py::arg("redirectHost"), py::arg("redirectPort"), py::arg("waitTime"))
        .def_readonly("server", &ForwardThread::server)
        .def_readonly("port", &ForwardThread::port)
        .def_readonly("username", &ForwardThread::username)
        .def_readonly("password", &ForwardThread::password)
        .def_property_readonly("localPort", &ForwardThread::localPort)
        .def_readonly("redirectHost", &ForwardThread::redirectHost)
        .def_readonly("redirectPort", &ForwardThread::redirectPort)
        .def_property_readonly("waitTime",
                               [](const ForwardThread& t) -> py::object {
                                   // A whole wait time is rebuilt from its text, so 10 reads back
                                   // as the int 10; any other reads back as float seconds.
                                   if (t.waitTime.whole()) return py::int_(py::str(t.waitTime.text()));
                                   return py::float_(t.waitTime.seconds());
                               })
        .def_property_readonly("client", &ForwardThread::client)
        .def_property_readonly("fs", &ForwardThread::fs)
        .def_property_readonly("stopEvent", &ForwardThread::stopEvent)
        .def_property_readonly("timer", &ForwardThread::timer)
        .def_property_readonly("currentConnections",
                               [](const ForwardThread& t) { return t.currentConnections.load(); })
        .def_property_readonly("stoppable", [](const ForwardThread& t) { return t.stoppable.load(); })
        .def_property_readonly("status", &ForwardThread::status)
        .def("start", &ForwardThread::start)
        .def(
            "join",
            [](ForwardThread& t, py::object timeout) {
                // None is passed on as -1 and a negative timeout as 0, so -1 reaches join only
                // from None; the timeout is read before the GIL is released.
                double seconds = timeout.is_none() ? -1 : std::max(0.0, timeout.cast<double>());
                py::gil_scoped_release release;
                t.join(seconds);
            },
            py::arg("timeout") = py::none())
        .def("is_alive", &ForwardThread::isAlive)
        .def(
            "clone",
            [](ForwardThread& t, py::object redirectHost, py::object redirectPort, py::object localPort) {
                // Arguments are converted while the GIL is still held, since they are Python
                // objects; a bad argument raises before clone runs.
                std::string host = text(redirectHost);
                int port = toInt(redirectPort);
                std::optional<int> local;
                if (!localPort.is_none()) local = toInt(localPort);
                std::pair<std::shared_ptr<ForwardThread>, int> result;
                {
                    py::gil_scoped_release release;
                    result = t.clone(host, port, local);
                }
                // The (thread, port) tuple is built only after the GIL is taken back, since
                // wrapping the shared_ptr creates Python objects.
                return pair(result);
            },
            py::arg("redirectHost"), py::arg("redirectPort"), py::arg("localPort") = py::none())
        .def("stop", &ForwardThread::stop, py::call_guard<py::gil_scoped_release>());

    // The argument order differs from the ForwardThread constructor: redirectHost and redirectPort
    // come before localPort. localPort None leaves the local port unset, and the default waitTime
    // 10 is an int, so it counts as whole.
    m.def(
        "forward",
        [](py::object server, py::object port, py::object username, py::object password,
           py::object redirectHost, py::object redirectPort, py::object localPort, py::object waitTime) {
            // Every conversion happens before the release, so invalid input raises before
            // forward::forward is called.
            int sshPort = toInt(port);
            int targetPort = toInt(redirectPort);
            std::optional<int> local;
            if (!localPort.is_none()) local = toInt(localPort);
            forward::WaitTime wait = toWaitTime(waitTime);
            std::string host = text(server), user = text(username), secret = text(password),
                        target = text(redirectHost);
            std::pair<std::shared_ptr<ForwardThread>, int> result;
            {
                py::gil_scoped_release release;
                result = forward::forward(host, sshPort, user, secret, target, targetPort, local, wait);
            }
            return pair(result);
        },
        py::arg("server"), py::arg("port"), py::arg("username"), py::arg("password"), py::arg("redirectHost"),
        py::arg("redirectPort"), py::arg("localPort") = py::none(), py::arg("waitTime") = 10);
}

SubmoduleRegistration registration("forward", &initForward);

} // namespace

} // namespace client::script

// The module `client.kelvamoor` for scripts: the class KELVAMOOR with its operations under their names and
// argument names, and its error types. Replies arrive as dicts; the GIL is released for every exchange.

#include "client/broker/kelvamoor.h"
#include "client/script/pyjson.h"
#include "client/script/submodules.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace client::kelvamoor {

namespace {

Json toJson(py::handle value) {
    return script::toJson<Json>(value);
}
py::object fromJson(const Json& value) {
    return script::fromJson(value);
}

// A text argument as Python formats it into a path; None stays unset where the operation allows it.
std::optional<std::string> optionalText(const py::object& value) {
    if (value.is_none()) return std::nullopt;
    return py::str(value).cast<std::string>();
}
std::string textOf(const py::object& value) {
    return py::str(value).cast<std::string>();
}

std::optional<Json> optionalData(const py::object& data) {
    // None means no body; anything else goes through pyjson's toJson.
    if (data.is_none()) return std::nullopt;
    return toJson(data);
}

// Runs `call` without the GIL.
template <typename Call> auto released(Call&& call) -> decltype(call()) {
    // The result is a C++ value returned before the guard's destructor takes the GIL back, so no
    // Python object is made without it; callers convert the result with fromJson afterwards.
    // Whatever `call` captures must already be C++ values.
    py::gil_scoped_release release;
    return call();
}

KELVAMOOR::Options options(const py::object& url, const py::object& host, const py::object& username,
                           const py::object& password, const py::object& port, bool ssl,
                           const py::object& authDB, const py::object& useragent, bool ssl_verify,
                           const py::object& timeout) {
    KELVAMOOR::Options o;
    o.url = optionalText(url);
    o.host = optionalText(host);
    o.username = optionalText(username);
    o.password = optionalText(password);
    // None and the integer 0 leave the port unset; any other value is stored as text, so 8443 and
    // "8443" both give "8443". False counts as the integer 0 here, since bool is a subclass of
    // int.
    if (!port.is_none() && !(py::isinstance<py::int_>(port) && port.cast<long long>() == 0))
        o.port = textOf(port);
    o.ssl = ssl;
    o.authDB = optionalText(authDB);
    o.useragent = optionalText(useragent);
    o.ssl_verify = ssl_verify;
    // cast<double> accepts an int as well as a float.
    if (!timeout.is_none()) o.timeout = timeout.cast<double>();
    return o;
}

void initKelvamoor(py::module_& m) {
    m.doc() = "The blocking broker client.";
    // Plain errors reach scripts as RuntimeError; the broker's kinds are RuntimeErrors too.
    py::register_exception<ConnectionError>(m, "ConnectionError", PyExc_ConnectionError);
    py::register_exception<ReadTimeout>(m, "ReadTimeout", PyExc_TimeoutError);
    py::register_exception<InvalidURL>(m, "InvalidURL", PyExc_ValueError);
    py::register_exception<emptyBody>(m, "emptyBody", PyExc_RuntimeError);
    // Keeping status500's Python type lets status503 derive from it, so a script's `except
    // status500` also catches status503.
    auto& base = py::register_exception<status500>(m, "status500", PyExc_RuntimeError);
    py::register_exception<status503>(m, "status503", base.ptr()); // tried before status500's translator

    // No holder is named, so instances are held by std::unique_ptr, which the factory below
    // returns.
    py::class_<KELVAMOOR> k(m, "KELVAMOOR");
    // The constants sit on the class object, readable as KELVAMOOR.HTTP_PORT without an instance.
    k.attr("HTTP_PORT") = KELVAMOOR::HTTP_PORT;
    k.attr("HTTPS_PORT") = KELVAMOOR::HTTPS_PORT;
    k.attr("VERSION") = KELVAMOOR::VERSION;
    k.attr("REQUEST_TYPE_POST") = KELVAMOOR::REQUEST_TYPE_POST;
    k.attr("REQUEST_TYPE_GET") = KELVAMOOR::REQUEST_TYPE_GET;
    k.attr("REQUEST_TYPE_DEFAULT") = KELVAMOOR::REQUEST_TYPE_DEFAULT;
    k.attr("REQUEST_TIMEOUT") = KELVAMOOR::REQUEST_TIMEOUT;

    // Every argument is optional; ssl defaults to False and ssl_verify to True, and `options`
    // normalises the loosely typed ones.
    k.def(py::init([](const py::object& url, const py::object& host, const py::object& username,
                      const py::object& password, const py::object& port, bool ssl, const py::object& authDB,
                      const py::object& useragent, bool ssl_verify, const py::object& timeout) {
              return std::make_unique<KELVAMOOR>(
                  options(url, host, username, password, port, ssl, authDB, useragent, ssl_verify, timeout));
          }),
          py::arg("url") = py::none(), py::arg("host") = py::none(), py::arg("username") = py::none(),
          py::arg("password") = py::none(), py::arg("port") = py::none(), py::arg("ssl") = false,
          py::arg("authDB") = py::none(), py::arg("useragent") = py::none(), py::arg("ssl_verify") = true,
          py::arg("timeout") = py::none());

    // Attributes, read-only.
    k.def_property_readonly("_url", &KELVAMOOR::url);
    k.def_property_readonly("username", &KELVAMOOR::username);
    k.def_property_readonly("authDB", &KELVAMOOR::authDB);
    k.def_property_readonly("ssl_verify", &KELVAMOOR::ssl_verify);
    k.def_property_readonly("timeout", &KELVAMOOR::timeout);
    k.def_property_readonly("useragent", &KELVAMOOR::useragent);
    // The token reads three ways: its text while one is held, False after a failed attempt, and
    // None otherwise.
    k.def_property_readonly("token", [](const KELVAMOOR& self) -> py::object {
        switch (self.tokenState()) {
        case KELVAMOOR::TokenState::Held:
            return py::str(self.token());
        case KELVAMOOR::TokenState::Failed:
            return py::bool_(false);
        default:
            return py::none();
        }
    });

    k.def_static("status2text", &KELVAMOOR::status2text, py::arg("status_code"));
    k.def(
        "request",
        [](KELVAMOOR& self, const std::string& url, const py::object& data, const py::object& method,
           const std::vector<std::string>& required) {
            // Arguments become C++ values while the GIL is held; only the exchange runs released,
            // and the reply dict is built once the GIL is back.
            auto body = optionalData(data);
            auto verb = optionalText(method);
            return fromJson(released([&] { return self.request(url, body, verb, required); }));
        },
        py::arg("url"), py::arg("data") = py::none(), py::arg("method") = py::none(),
        py::arg("required") = std::vector<std::string>());
    // Unlike request, get and post take `data` with no default, though None is still accepted and
    // becomes an unset body.
    k.def(
        "get",
        [](KELVAMOOR& self, const std::string& url, const py::object& data,
           const std::vector<std::string>& required) {
            auto body = optionalData(data);
            return fromJson(released([&] { return self.get(url, body, required); }));
        },
        py::arg("url"), py::arg("data"), py::arg("required") = std::vector<std::string>());
    k.def(
        "post",
        [](KELVAMOOR& self, const std::string& url, const py::object& data,
           const std::vector<std::string>& required) {
            auto body = optionalData(data);
            return fromJson(released([&] { return self.post(url, body, required); }));
        },
        py::arg("url"), py::arg("data"), py::arg("required") = std::vector<std::string>());

    k.def(
        "login",
        [](KELVAMOOR& self, const py::object& username, const py::object& password,
           const py::object& authDB) {
            auto u = optionalText(username), p = optionalText(password), a = optionalText(authDB);
            // The login result is converted by pybind11 from its C++ type, not through fromJson.
            return released([&] { return self.login(u, p, a); });
        },
        py::arg("username") = py::none(), py::arg("password") = py::none(), py::arg("authDB") = py::none());
    // call_guard releases the GIL only around the call itself; argument and result conversion run
    // with it held.
    k.def("logout", &KELVAMOOR::logout, py::call_guard<py::gil_scoped_release>());
    // No guard here: is_login, url and rest run with the GIL held.
    k.def("is_login", &KELVAMOOR::is_login);
    k.def("auth_list", [](KELVAMOOR& self) { return fromJson(released([&] { return self.auth_list(); })); });
    k.def("auths", [](KELVAMOOR& self) { return fromJson(released([&] { return self.auths(); })); });
    k.def("url", &KELVAMOOR::url);
    k.def("rest", &KELVAMOOR::rest);
    k.def("hostname", &KELVAMOOR::hostname, py::call_guard<py::gil_scoped_release>());
    k.def("hostbyname", &KELVAMOOR::hostbyname, py::call_guard<py::gil_scoped_release>());

    k.def(
        "connection",
        [](KELVAMOOR& self, const py::object& pool, const py::object& transport) {
            auto p = optionalText(pool), t = optionalText(transport);
            return fromJson(released([&] { return self.connection(p, t); }));
        },
        py::arg("pool") = py::none(), py::arg("transport") = py::none());
    k.def(
        "enable",
        [](KELVAMOOR& self, const py::object& pool, const py::object& transport) {
            // Both names are required and go through str(), so None arrives as the text "None",
            // whereas connection and connect leave None unset.
            auto p = textOf(pool), t = textOf(transport);
            return fromJson(released([&] { return self.enable(p, t); }));
        },
        py::arg("pool"), py::arg("transport"));
    k.def(
        "connect",
        [](KELVAMOOR& self, const py::object& pool, const py::object& transport) {
            // Both arguments must be passed, by position or name, though either may be None.
            auto p = optionalText(pool), t = optionalText(transport);
            return released([&] { return self.connect(p, t); });
        },
        py::arg("pool"), py::arg("transport"));
    k.def(
        "client",
        [](KELVAMOOR& self, const py::object& ticket, const py::object& scrambler) {
            // Ticket and scrambler go through str() like enable's names.
            auto t = textOf(ticket), s = textOf(scrambler);
            return fromJson(released([&] { return self.client(t, s); }));
        },
        py::arg("ticket"), py::arg("scrambler"));
    k.def(
        "srvimg",
        [](KELVAMOOR& self, const py::object& id, const py::object& fallback) -> py::object {
            auto name = optionalText(id);
            auto path = released([&] { return self.srvimg(name); });
            // With no path from the broker, the caller's `default` object comes back unchanged,
            // whatever its type; it is None unless given.
            return path ? py::object(py::str(*path)) : fallback;
        },
        py::arg("id"), py::arg("default") = py::none());
}

// Registered as "kelvamoor" when this unit's static objects are initialised.
static script::SubmoduleRegistration registration("kelvamoor", &initKelvamoor);

} // namespace

} // namespace client::kelvamoor

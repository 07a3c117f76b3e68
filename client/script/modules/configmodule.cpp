// `client.config`: every configuration constant under its own name, as scripts read them
// (`config.APPL_DIR`, `config.VDI_HOST_TIMEOUT`); absent values are None, URL_SCHEMES is a pair.

#include "client/core/config.h"
#include "client/script/submodules.h"

namespace py = pybind11;

namespace client::script {

namespace {

// Signed integers go through long long and unsigned ones through unsigned long long, so a large
// unsigned value keeps its value; arrays and objects convert recursively into lists and dicts,
// keys in the order ordered_json keeps, and any other kind, such as binary, becomes None.
py::object toPython(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
        return py::none();
    case nlohmann::ordered_json::value_t::boolean:
        return py::bool_(value.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
        return py::int_(value.get<long long>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return py::int_(value.get<unsigned long long>());
    case nlohmann::ordered_json::value_t::number_float:
        return py::float_(value.get<double>());
    case nlohmann::ordered_json::value_t::string:
        return py::str(value.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
        py::list items;
        for (const auto& item : value)
            items.append(toPython(item));
        return std::move(items);
    }
    case nlohmann::ordered_json::value_t::object: {
        py::dict items;
        for (auto it = value.begin(); it != value.end(); ++it)
            items[py::str(it.key())] = toPython(it.value());
        return std::move(items);
    }
    default:
        return py::none();
    }
}

void initConfig(py::module_& module) {
    const Config& c = config();
    nlohmann::ordered_json constants = c.toJson();
    // Each key of toJson() becomes a module attribute under exactly that name.
    for (auto it = constants.begin(); it != constants.end(); ++it)
        module.attr(it.key().c_str()) = toPython(it.value());
    // Set after the loop, so whatever toJson gave for URL_SCHEMES is replaced by a tuple of the
    // pair's two parts.
    module.attr("URL_SCHEMES") = py::make_tuple(c.URL_SCHEMES.first, c.URL_SCHEMES.second);
}

// A namespace-scope object, so the registration under "config" runs when this unit's static
// objects are initialised.
SubmoduleRegistration registration("config", &initConfig);

} // namespace

} // namespace client::script

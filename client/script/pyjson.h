#pragma once
// JSON values to Python objects and back (dict, list, str, int, float, bool, None), for the modules that
// hand broker replies to scripts. Call with the GIL held. Nesting deeper than JSON text may have (a list that
// holds itself, say) is refused with ValueError.

#include "client/core/jsontext.h"

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include <string>

namespace client::script {

template <typename Json> Json toJson(pybind11::handle value, int depth = 0) {
    namespace py = pybind11;
    if (depth > jsontext::MAX_DEPTH) throw py::value_error(jsontext::tooDeepText());
    if (value.is_none()) return nullptr;
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) return value.cast<long long>();
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (py::isinstance<py::dict>(value)) {
        Json object = Json::object();
        const auto dict = value.cast<py::dict>();
        // Keys that are exactly str are the dict's own and differ, so each is appended: an order-keeping
        // object would walk its members for every key. Others (1 beside "1") may be one key as text.
        bool textKeys = true;
        for (auto item : dict)
            textKeys = textKeys && PyUnicode_CheckExact(item.first.ptr());
        for (auto item : dict) {
            std::string key = py::str(item.first).cast<std::string>();
            if (textKeys)
                jsontext::appendNewMember(object, key, toJson<Json>(item.second, depth + 1));
            else
                object[key] = toJson<Json>(item.second, depth + 1);
        }
        return object;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        Json array = Json::array();
        for (auto item : value)
            array.push_back(toJson<Json>(item, depth + 1));
        return array;
    }
    throw py::type_error("Object of type " + py::str(value.get_type().attr("__name__")).cast<std::string>() +
                         " is not JSON serializable");
}

template <typename Json> pybind11::object fromJson(const Json& value, int depth = 0) {
    namespace py = pybind11;
    if (depth > jsontext::MAX_DEPTH) throw py::value_error(jsontext::tooDeepText());
    switch (value.type()) {
    case Json::value_t::null:
        return py::none();
    case Json::value_t::boolean:
        return py::bool_(value.template get<bool>());
    case Json::value_t::number_integer:
        return py::int_(value.template get<long long>());
    case Json::value_t::number_unsigned:
        return py::int_(value.template get<unsigned long long>());
    case Json::value_t::number_float:
        return py::float_(value.template get<double>());
    case Json::value_t::string:
        return py::str(value.template get_ref<const std::string&>());
    case Json::value_t::array: {
        py::list list;
        for (const auto& item : value)
            list.append(fromJson(item, depth + 1));
        return list;
    }
    case Json::value_t::object: {
        py::dict dict;
        for (const auto& [key, item] : value.items())
            dict[py::str(key)] = fromJson(item, depth + 1);
        return dict;
    }
    default:
        return py::none();
    }
}

} // namespace client::script

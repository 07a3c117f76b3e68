#pragma once
// Parsing JSON that comes from outside (broker replies, the settings files, scripts' data), within two
// bounds. The parser, copying, dumping and freeing a value all recurse once per level, so text nested deeper
// than MAX_DEPTH is refused before it is parsed. A parsed value costs many times its text ("{}," is 3 bytes,
// the object it becomes some 50 with its slot in the list), so the byte cap on a reply does not bound its
// tree: values are counted as they are parsed and a text of more than MAX_VALUES is refused as soon as it
// passes the bound, with nothing built past it. Both refusals are handled the same way as text that is no
// JSON.

#include "client/core/clientexport.h"
#include "client/core/error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace client::jsontext {

inline constexpr int MAX_DEPTH = 256;

// Objects, arrays, texts, numbers, true, false and null each count one. A desktop with every field the list
// reads and a dozen transports holds under 60, so a list of 10 000 desktops stays under 600 000; twice a
// million leaves more than three times that, while a tree of this many values takes some 100 MB (empty
// objects or texts) to 170 MB (texts just too long to be kept inside their value).
inline constexpr long long MAX_VALUES = 2'000'000;

// True when arrays and objects in `text` (strings skipped) nest deeper than `limit`. Any text is scanned,
// JSON or not.
KVMR_CLIENT_EXPORT bool nestsTooDeep(std::string_view text, int limit = MAX_DEPTH);

// The texts of the two refusals.
KVMR_CLIENT_EXPORT std::string tooDeepText();
KVMR_CLIENT_EXPORT std::string tooManyValuesText();

// Why `text` is no JSON, quoting none of it ("parsing stopped at byte 17", "the text ends before its JSON
// does", a bound's refusal); empty for a text that parses. Builds no value.
std::string refusal(std::string_view text);

// A JSON value as text: a string as it is, anything else in JSON notation (bytes that are no UTF-8 shown as
// U+FFFD).
template <typename Json> std::string asText(const Json& value) {
    return value.is_string() ? value.template get<std::string>()
                             : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Python's truth value of a JSON value, as the broker means it: null, false, 0, "", [] and {} are false.
template <typename Json> bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.template get<bool>();
    if (value.is_number_float()) return value.template get<double>() != 0;
    if (value.is_number_unsigned()) return value.template get<unsigned long long>() != 0;
    if (value.is_number_integer()) return value.template get<long long>() != 0;
    if (value.is_string()) return !value.template get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
}

namespace detail {

template <typename Json> using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

// The parser's events passed on to `Base`, every value counted; the value past MAX_VALUES stops the parser
// before `Base` sees it. nlohmann's own parser callback cannot serve here: it searches the enclosing list at
// the end of every object, which takes time quadratic in the length of a list of objects.
template <typename Base> class Counted : public Base {
  public:
    using Base::Base;

    bool null() { return counted() && Base::null(); }
    bool boolean(bool value) { return counted() && Base::boolean(value); }
    bool number_integer(typename Base::number_integer_t value) {
        return counted() && Base::number_integer(value);
    }
    bool number_unsigned(typename Base::number_unsigned_t value) {
        return counted() && Base::number_unsigned(value);
    }
    bool number_float(typename Base::number_float_t value, const typename Base::string_t& text) {
        return counted() && Base::number_float(value, text);
    }
    bool string(typename Base::string_t& value) { return counted() && Base::string(value); }
    bool binary(typename Base::binary_t& value) { return counted() && Base::binary(value); }
    bool start_object(std::size_t size) { return counted() && Base::start_object(size); }
    bool start_array(std::size_t size) { return counted() && Base::start_array(size); }

    bool tooMany() const { return values_ > MAX_VALUES; }

  private:
    bool counted() { return ++values_ <= MAX_VALUES; }

    long long values_ = 0;
};

// Parses `text` into a value, as `Json::parse` does with `allowExceptions`; a discarded value, and `tooMany`
// set, for a text of more than MAX_VALUES.
template <typename Json> Json countedParse(std::string_view text, bool allowExceptions, bool& tooMany) {
    Json value;
    Counted<nlohmann::detail::json_sax_dom_parser<Json>> builder(value, allowExceptions);
    const bool parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
    tooMany = builder.tooMany();
    if (!parsed || builder.is_errored()) return Json(Json::value_t::discarded);
    return value;
}

} // namespace detail

// Parses `text` as `Json::parse` does (throwing on a text that is no JSON), and throws client::Error with
// the bound's text for a text nested too deep or holding too many values.
template <typename Json> Json parse(std::string_view text) {
    if (nestsTooDeep(text)) throw Error(tooDeepText());
    bool tooMany = false;
    Json value = detail::countedParse<Json>(text, true, tooMany);
    if (tooMany) throw Error(tooManyValuesText());
    return value;
}

// Parses `text` without exceptions: a discarded value for a text that is no JSON, is nested too deep or
// holds too many values. `bound`, when given, gets the text of the bound that refused `text` and is left as
// it is otherwise.
template <typename Json> Json parseOrDiscarded(std::string_view text, std::string* bound = nullptr) {
    bool tooMany = false;
    const bool tooDeep = nestsTooDeep(text);
    Json value = tooDeep ? Json(Json::value_t::discarded) : detail::countedParse<Json>(text, false, tooMany);
    if (bound && (tooDeep || tooMany)) *bound = tooDeep ? tooDeepText() : tooManyValuesText();
    return value;
}

} // namespace client::jsontext

#pragma once
// Parsing JSON that comes from outside (broker replies, the settings files, scripts' data). The parser,
// copying, dumping and freeing a value all recurse once per level, so text nested deeper than MAX_DEPTH is
// refused before it is parsed, the same way as text that is no JSON.

#include "client/core/clientexport.h"
#include "client/core/error.h"

#include <string>

namespace client::jsontext {

inline constexpr int MAX_DEPTH = 256;

// True when arrays and objects in `text` (strings skipped) nest deeper than `limit`. Any text is scanned,
// JSON or not.
KVMR_CLIENT_EXPORT bool nestsTooDeep(const std::string& text, int limit = MAX_DEPTH);

// The text of the refusal.
KVMR_CLIENT_EXPORT std::string tooDeepText();

// Why `text` is no JSON, quoting none of it ("parsing stopped at byte 17", "the text ends before its JSON
// does", the nesting refusal); empty for a text that parses.
std::string refusal(const std::string& text);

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

// Parses `text` as `Json::parse` does (throwing on a text that is no JSON), and throws client::Error for a
// text nested too deep.
template <typename Json> Json parse(const std::string& text) {
    if (nestsTooDeep(text)) throw Error(tooDeepText());
    return Json::parse(text);
}

// Parses `text` without exceptions: a discarded value for a text that is no JSON or is nested too deep.
template <typename Json> Json parseOrDiscarded(const std::string& text) {
    if (nestsTooDeep(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

} // namespace client::jsontext

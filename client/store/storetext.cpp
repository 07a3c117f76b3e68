/*
 * Builds both text forms with one recursive walker, appendText, which writes objects as {key:
 * value, ...} and arrays as [item, ...] with ", " and ": " separators, while a TextForm supplies
 * how keys and scalar literals look. The log form walks a redacted copy with Python-style quoted
 * keys and literals. The file form uses JSON-escaped keys and values with non-ASCII escaped.
 */
#include "client/store/storetext.h"

#include "client/core/redact.h"
#include "client/core/textforms.h"

namespace client::store {

namespace {

// A literal of the log's text form for a value that is no container.
void appendLiteral(std::string& out, const Json& value) {
    // Null, booleans and strings take Python spelling, e.g. {"a": null, "b": true} shows as {'a':
    // None, 'b': True}; numbers keep their JSON form.
    if (value.is_null())
        out += "None";
    else if (value.is_boolean())
        out += value.get<bool>() ? "True" : "False";
    else if (value.is_string())
        out += text::pythonRepr(value.get_ref<const std::string&>());
    else
        out += value.dump();
}

void appendFileLiteral(std::string& out, const Json& value) {
    // Indent -1 gives no line breaks and the last argument escapes non-ASCII; a string with
    // invalid UTF-8 makes this call throw.
    out += value.dump(-1, ' ', true);
}

// The two text forms share their containers: "{key: value, ...}" and "[item, ...]".
struct TextForm {
    std::string (*key)(const std::string& name);
    void (*literal)(std::string& out, const Json& value);
};

void appendText(std::string& out, const Json& value, const TextForm& form) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += form.key(key);
            out += ": ";
            appendText(out, item, form);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            appendText(out, item, form);
        }
        out += ']';
    } else {
        form.literal(out, value);
    }
}

} // namespace

std::string maskedText(const Json& value) {
    std::string out;
    appendText(out, redact::json(value), {text::pythonRepr, appendLiteral});
    return out;
}

std::string writtenForm(const Json& value) {
    std::string out;
    appendText(out, value,
               {[](const std::string& name) { return Json(name).dump(-1, ' ', true); }, appendFileLiteral});
    return out;
}

} // namespace client::store

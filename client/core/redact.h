#pragma once
// What a log line or an error text may show of a secret. Passwords, session tokens, cookies, tickets,
// scramblers and scripts never appear in clear: secrets in JSON are found by their key on the parsed value
// (at any depth, however the key was escaped), in URLs by their place (user information and path segments),
// never by searching for their text, which would miss an escaped form and garble lines holding a short one.

#include "client/core/clientexport.h"
#include "client/core/jsontext.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace client::redact {

inline const std::string MASK = "*****";

// "password", "token", "ticket", "scrambler", in any case.
KVMR_CLIENT_EXPORT bool isSecretKey(const std::string& key);

// "X-Auth-Token", "Authorization", "Cookie", "Set-Cookie", in any case.
bool isSecretHeader(const std::string& name);

// A header's value as a log shows it: secrets masked, control characters escaped.
std::string headerValue(const std::string& name, const std::string& value);

// `text` with every link in it masked as url() masks one, its query masked whole: a page's message or a value
// of any shape may quote a connection link whole. A link is a scheme (of one letter only before "//", so
// that "C:\\dir" is none), a colon and then a slash or user information ("daas://", "http:/u:p@",
// "http:u:p@", "http:\\u:p@"), also written JSON-escaped ("daas:\/\/", "daas\u003a\u002f\u002f") or
// percent-encoded whole ("daas%3A%2F%2F"); it ends at white space, a control character, a quote (also "\""
// and "\u0022"), "<", ">" or a brace. The link is shown as read: "daas:\/\/h\/tk" -> "daas://h/*****".
KVMR_CLIENT_EXPORT std::string urls(const std::string& text);

// `value` with the value of every secret key, at any depth, replaced by MASK.
template <typename Json> Json json(const Json& value, int depth = 0) {
    if (depth > jsontext::MAX_DEPTH) return MASK;
    if (value.is_object()) {
        Json masked = Json::object();
        for (const auto& [key, item] : value.items())
            jsontext::appendNewMember(masked, key, isSecretKey(key) ? Json(MASK) : json(item, depth + 1));
        return masked;
    }
    if (value.is_array()) {
        Json masked = Json::array();
        for (const auto& item : value)
            masked.push_back(json(item, depth + 1));
        return masked;
    }
    return value;
}

// A JSON value in one line, bytes that are no UTF-8 shown as U+FFFD.
std::string dump(const nlohmann::ordered_json& value);

// dump(json(value)), written straight from `value` with no masked copy of it. A member of `replaced` stands
// for the member of that name of an object `value` (its own value not shown), and adds none.
std::string maskedDump(const nlohmann::ordered_json& value,
                       const nlohmann::ordered_json& replaced = nlohmann::ordered_json::object());

// dump(json(value)) with every URL in its texts and keys masked by urls() as well, written with no masked
// copy: a value of any shape may quote a connection link whole.
KVMR_CLIENT_EXPORT std::string urlsMaskedDump(const nlohmann::json& value);

// What a log line or an error text may show of a text that should have been JSON and is not (a reply cut
// short, with bytes after it, nested too deep, with a byte that is no UTF-8): its length and where parsing
// stopped, nothing of its content, since secrets in it cannot be found ("no JSON: 40 bytes, parsing stopped
// at byte 17"); JSON of another kind than expected is "no JSON object: 3 bytes".
KVMR_CLIENT_EXPORT std::string unparsed(std::string_view text);

// A JSON text as a log shows it: parsed, its secrets masked and written in one line; a text that is no JSON
// (or nests too deep) as unparsed() shows it.
std::string jsonText(std::string_view text);

// A script, or anything sent as one, by its length: "***** (N characters)".
std::string script(const std::string& text);

// What any log line or error text may show of a URL: scheme and host:port exactly as given, user information
// masked, every path segment after the host replaced by MASK but kept as a segment, query values masked with
// their keys kept, the fragment masked ("DAAS://u:p@H:1/tk/sc?x=1#f" ->
// "DAAS://*****@H:1/*****/*****?x=*****#*****"; without "//" "http:u:p@H" -> "*****@H"). Works on any text,
// URL or not; invalid UTF-8 shows as U+FFFD.
KVMR_CLIENT_EXPORT std::string url(const std::string& url);
KVMR_CLIENT_EXPORT QString url(const QString& url);
// A literal is a std::string; without this it would match both overloads.
inline std::string url(const char* url) {
    return client::redact::url(std::string(url));
}

// Whether `url` is `base` itself or lies below it (a path, query or fragment follows).
bool isBelow(const std::string& url, const std::string& base);

// A URL under `base` (a URL of ours, shown as it is): the path segments below it masked, the query kept. A
// URL that is not under `base` (after a redirect) is masked whole as by url().
std::string urlBelow(const std::string& url, const std::string& base);

} // namespace client::redact

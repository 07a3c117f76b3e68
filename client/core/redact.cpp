#include "client/core/redact.h"

#include "client/core/textforms.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace client::redact {

namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The five parts of a URL, each with its delimiter: "scheme:", "//authority", path, "?query", "#fragment".
// Tolerant: every text splits, the parts always join back to it.
struct UrlParts {
    std::string scheme, authority, path, query, fragment;
};

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

UrlParts split(const std::string& url) {
    UrlParts parts;
    size_t at = 0;
    const size_t colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && colon < url.find_first_of("/?#") &&
        std::isalpha(static_cast<unsigned char>(url[0]))) {
        bool valid = true;
        for (size_t i = 0; i < colon && valid; ++i)
            valid = isSchemeChar(url[i]);
        // "host:8080/..." has no scheme.
        const size_t end = url.find_first_of("/?#", colon + 1);
        const std::string after =
            url.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
        const bool port = !after.empty() && after.find_first_not_of("0123456789") == std::string::npos;
        if (valid && !port) at = colon + 1;
    }
    parts.scheme = url.substr(0, at);
    if (url.compare(at, 2, "//") == 0) {
        const size_t end = std::min(url.find_first_of("/?#", at + 2), url.size());
        parts.authority = url.substr(at, end - at);
        at = end;
    }
    const size_t pathEnd = std::min(url.find_first_of("?#", at), url.size());
    parts.path = url.substr(at, pathEnd - at);
    at = pathEnd;
    const size_t queryEnd = std::min(url.find('#', at), url.size());
    parts.query = url.substr(at, queryEnd - at);
    parts.fragment = url.substr(queryEnd);
    return parts;
}

std::string maskedAuthority(const std::string& authority) {
    const size_t at = authority.rfind('@');
    return at == std::string::npos ? authority : "//" + MASK + authority.substr(at);
}

// Every non-empty segment after the first "/" masked: a connection URL's ticket and scrambler are its second
// and third pieces, also where no "/" leads the path. Empty segments stay, so the shape of the path shows.
std::string maskedPath(const std::string& path) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) out += start == 0 ? path.substr(0, end) : MASK;
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// "?a=1&b" -> "?a=*****&*****": keys stay, so the text still says which parameter was wrong; a piece without
// "=" may be a bare ticket and is masked whole. Empty values stay empty.
std::string maskedQuery(const std::string& query) {
    if (query.size() <= 1) return query;
    std::string out = "?";
    size_t start = 1;
    for (;;) {
        const size_t amp = query.find('&', start);
        const size_t end = amp == std::string::npos ? query.size() : amp;
        const std::string item = query.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            out += item.empty() ? "" : MASK;
        else
            out += item.substr(0, eq + 1) + (eq + 1 < item.size() ? MASK : "");
        if (amp == std::string::npos) break;
        out += '&';
        start = amp + 1;
    }
    return out;
}

std::string maskedFragment(const std::string& fragment) {
    return fragment.size() > 1 ? "#" + MASK : fragment;
}

} // namespace

bool isSecretKey(const std::string& key) {
    for (const char* name : {"password", "token", "ticket", "scrambler"})
        if (equalsIgnoringCase(key, name)) return true;
    return false;
}

bool isSecretHeader(const std::string& name) {
    for (const char* secret : {"x-auth-token", "authorization", "cookie", "set-cookie"})
        if (equalsIgnoringCase(name, secret)) return true;
    return false;
}

std::string headerValue(const std::string& name, const std::string& value) {
    return isSecretHeader(name) ? MASK : text::printable(value);
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// A value of either kind in one line, as dump() writes it.
template <typename Json> std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes `value` as dump(json(value)) does; a member of `replaced` stands for the member of that name; with
// `urlsToo` every URL in its texts and keys is masked by urls() as well.
template <typename Json>
void appendMasked(std::string& out, const Json& value, int depth, bool urlsToo,
                  const Json* replaced = nullptr) {
    if (depth > jsontext::MAX_DEPTH) {
        out += dumped(Json(MASK));
    } else if (value.is_object()) {
        out += '{';
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (item != value.begin()) out += ',';
            out += dumped(Json(urlsToo ? urls(item.key()) : item.key()));
            out += ':';
            if (replaced && replaced->contains(item.key()))
                out += dumped(replaced->at(item.key()));
            else if (isSecretKey(item.key()))
                out += dumped(Json(MASK));
            else
                appendMasked(out, item.value(), depth + 1, urlsToo);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (item != value.begin()) out += ',';
            appendMasked(out, *item, depth + 1, urlsToo);
        }
        out += ']';
    } else if (urlsToo && value.is_string()) {
        out += dumped(Json(urls(value.template get_ref<const std::string&>())));
    } else {
        out += dumped(value);
    }
}

} // namespace

std::string maskedDump(const nlohmann::ordered_json& value, const nlohmann::ordered_json& replaced) {
    std::string out;
    appendMasked(out, value, 0, false, &replaced);
    return out;
}

std::string urlsMaskedDump(const nlohmann::json& value) {
    std::string out;
    appendMasked(out, value, 0, true);
    return out;
}

std::string unparsed(std::string_view text) {
    const std::string length = std::to_string(text.size()) + " bytes";
    const std::string why = jsontext::refusal(text);
    // JSON of another kind than the caller wanted (an array for an object) may hold secrets all the same.
    return why.empty() ? "no JSON object: " + length : "no JSON: " + length + ", " + why;
}

std::string jsonText(std::string_view text) {
    const auto parsed = jsontext::parseOrDiscarded<nlohmann::ordered_json>(text);
    if (parsed.is_discarded()) return unparsed(text);
    return maskedDump(parsed);
}

std::string script(const std::string& text) {
    size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return MASK + " (" + std::to_string(characters) + " characters)";
}

namespace {

// url() with the query masked as a whole (`wholeQuery`) or with its keys kept.
std::string maskedUrl(const std::string& url, bool wholeQuery) {
    const UrlParts parts = split(url);
    std::string front = parts.scheme + maskedAuthority(parts.authority) + maskedPath(parts.path);
    // Without "//" lenient parsers still read user information before an "@" in the first segment
    // ("http:u:pw@h", "u:pw@h:1"): masked with what precedes it, which may be the user's name.
    if (parts.authority.empty()) {
        const size_t at = parts.path.rfind('@', std::min(parts.path.find('/'), parts.path.size()));
        if (at != std::string::npos) front = MASK + maskedPath(parts.path.substr(at));
    }
    const std::string query =
        wholeQuery ? (parts.query.size() > 1 ? "?" + MASK : parts.query) : maskedQuery(parts.query);
    return text::validUtf8(front + query + maskedFragment(parts.fragment));
}

} // namespace

std::string url(const std::string& url) {
    return maskedUrl(url, false);
}

QString url(const QString& url) {
    return QString::fromStdString(redact::url(url.toStdString()));
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character of a link as a text may write it: plain, JSON-escaped ("\/", "\"", "\u003a") or, in a link
// percent-encoded whole, "%3A". `size` is the number of bytes it takes in the text. A backslash reads as
// "/", as lenient parsers read it; `backslash` tells it was one.
struct LinkChar {
    char c;
    size_t size;
    bool backslash = false;
};

LinkChar linkCharAt(const std::string& text, size_t at, bool percentEncoded) {
    const char c = text[at];
    if (c == '\\') {
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (next == '/' || next == '"') return {next, 2};
        if (next == 'u' && at + 5 < text.size()) {
            int code = 0;
            for (size_t i = at + 2; i < at + 6 && code >= 0; ++i)
                code = hexDigit(text[i]) < 0 ? -1 : code * 16 + hexDigit(text[i]);
            if (code == '\\') return {'/', 6, true};
            if (code >= 0 && code < 0x80) return {static_cast<char>(code), 6};
        }
        return {'/', 1, true};
    }
    if (percentEncoded && c == '%' && at + 2 < text.size() && hexDigit(text[at + 1]) >= 0 &&
        hexDigit(text[at + 2]) >= 0) {
        const char decoded = static_cast<char>(hexDigit(text[at + 1]) * 16 + hexDigit(text[at + 2]));
        if (decoded == '\\') return {'/', 3, true};
        return {decoded, 3};
    }
    return {c, 1};
}

// Where a link ends: at a character that no URL holds unencoded and that commonly closes one in a text
// (white space and other controls, a quote, "<", ">", braces). Whatever else follows stays in the link and
// is masked with it, which only hides more.
bool endsLink(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '<' || c == '>' || c == '{' || c == '}';
}

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
}

} // namespace

std::string urls(const std::string& text) {
    std::string masked;
    size_t done = 0;
    // A scan for user information that found no "@" before `noUserinfoBefore[percentEncoded]` need not run
    // again from a later colon before it: that keeps the whole pass linear.
    size_t noUserinfoBefore[2] = {0, 0};
    for (size_t colon = 0; colon < text.size(); ++colon) {
        const char first = text[colon];
        if (first != ':' && first != '%' && first != '\\') continue;
        const LinkChar separator = linkCharAt(text, colon, true);
        if (separator.c != ':') continue;
        size_t start = colon;
        while (start > done && isSchemeCharacter(text[start - 1]))
            --start;
        while (start < colon && !std::isalpha(static_cast<unsigned char>(text[start])))
            ++start;
        if (start == colon) continue; // no scheme
        const size_t after = colon + separator.size;
        if (after >= text.size()) break;
        // A link encoded whole shows it at its colon or at the slash that follows.
        bool percentEncoded = separator.size == 3 || linkCharAt(text, after, true).size == 3;
        const LinkChar slash = linkCharAt(text, after, percentEncoded);
        percentEncoded = percentEncoded && (separator.size == 3 || slash.c == '/');
        bool isLink = false;
        if (slash.c == '/') {
            // A one-letter scheme is a drive ("C:\\dir", "C:/dir") unless two true slashes follow.
            const LinkChar second = after + slash.size < text.size()
                                        ? linkCharAt(text, after + slash.size, percentEncoded)
                                        : LinkChar{'\0', 0};
            isLink = colon - start > 1 || (!slash.backslash && second.c == '/' && !second.backslash);
        } else if (after >= noUserinfoBefore[percentEncoded]) {
            // "scheme:user:password@host", which lenient parsers read as "scheme://user:password@host".
            size_t at = after;
            for (LinkChar c = slash; !endsLink(c.c) && c.c != '/' && c.c != '?' && c.c != '#';) {
                if (c.c == '@') {
                    isLink = at > after;
                    break;
                }
                at += c.size;
                if (at >= text.size()) break;
                c = linkCharAt(text, at, percentEncoded);
            }
            if (!isLink) noUserinfoBefore[percentEncoded] = at;
        }
        if (!isLink) continue;
        std::string link = text.substr(start, colon - start);
        size_t end = colon;
        while (end < text.size()) {
            const LinkChar c = linkCharAt(text, end, percentEncoded);
            if (endsLink(c.c)) break;
            link += c.c;
            end += c.size;
        }
        masked.append(text, done, start - done).append(maskedUrl(link, true));
        done = end;
        colon = end - 1;
    }
    return masked.append(text, done, std::string::npos);
}

bool isBelow(const std::string& url, const std::string& base) {
    return url.compare(0, base.size(), base) == 0 &&
           (url.size() == base.size() || std::string("/?#").find(url[base.size()]) != std::string::npos);
}

std::string urlBelow(const std::string& url, const std::string& base) {
    if (!isBelow(url, base)) return redact::url(url);
    const UrlParts root = split(base);
    const std::string rest = url.substr(base.size());
    const size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
    return text::validUtf8(root.scheme + maskedAuthority(root.authority) + root.path + root.query +
                           root.fragment + maskedPath(rest.substr(0, pathEnd)) + rest.substr(pathEnd));
}

} // namespace client::redact

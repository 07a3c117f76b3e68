#include "client/tools/urlsplit.h"

#include "client/core/error.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace client {

namespace {

bool isDroppedSpace(unsigned char c) {
    return c == '\t' || c == '\r' || c == '\n';
}

bool isSchemeCharacter(unsigned char c) {
    return (c < 0x80 && std::isalnum(c)) || c == '+' || c == '-' || c == '.';
}

bool isDigitsOnly(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Where the user information of `address` begins and where the "@" that ends it stands; nothing without
// any. The authority follows "://", or with `schemeless` starts the address when it has none.
std::optional<std::pair<size_t, size_t>> userInfoSpan(const std::string& address, bool schemeless) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos && !schemeless) return std::nullopt;
    const size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = std::min(address.find_first_of("/?#", begin), address.size());
    const size_t at = address.rfind('@', end);
    if (at == std::string::npos || at < begin) return std::nullopt;
    return std::make_pair(begin, at);
}

} // namespace

SplitURL splitURL(const std::string& url) {
    // Tabs and line ends are dropped first, then control characters refused in what remains: a dropped
    // character inside a UTF-8 sequence must not hide the C1 control it leaves behind.
    std::string rest;
    rest.reserve(url.size());
    for (char c : url)
        if (!isDroppedSpace(static_cast<unsigned char>(c))) rest += c;
    for (size_t i = 0; i < rest.size(); ++i)
        if (text::controlAt(rest, i) != 0) throw Error("Wrong URL: " + redact::url(text::printable(url)));

    SplitURL parts;
    const size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0) {
        bool valid = true;
        for (size_t i = 0; i < colon && valid; ++i)
            valid = isSchemeCharacter(static_cast<unsigned char>(rest[i]));
        if (valid && !isDigitsOnly(rest.substr(colon + 1))) {
            parts.scheme = rest.substr(0, colon);
            for (char& c : parts.scheme)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            rest.erase(0, colon + 1);
        }
    }

    if (rest.compare(0, 2, "//") == 0) {
        const size_t end = rest.find_first_of("/?#", 2);
        parts.netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
    }
    if (const size_t hash = rest.find('#'); hash != std::string::npos) {
        parts.fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    if (const size_t question = rest.find('?'); question != std::string::npos) {
        parts.query = rest.substr(question + 1);
        rest.erase(question);
    }
    parts.path = rest;
    return parts;
}

std::optional<std::string> maskedUserInfo(const std::string& address) {
    const auto span = userInfoSpan(address, true);
    if (!span) return std::nullopt;
    return address.substr(0, span->first) + redact::MASK + address.substr(span->second);
}

std::string withoutUserInfo(const std::string& url) {
    const auto span = userInfoSpan(url, false);
    if (!span) return url;
    return url.substr(0, span->first) + url.substr(span->second + 1);
}

} // namespace client

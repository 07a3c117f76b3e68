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

// Where the ":" that ends the scheme of `text` stands, as splitURL finds it; npos when it has none.
size_t schemeColon(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::string::npos;
    for (size_t i = 0; i < colon; ++i)
        if (!isSchemeCharacter(static_cast<unsigned char>(text[i]))) return std::string::npos;
    return isDigitsOnly(text.substr(colon + 1)) ? std::string::npos : colon;
}

// Where the user information of `address` begins and where the "@" that ends it stands; nothing without
// any. Parsers disagree on where the authority of an odd address lies: the HTTP transfer takes one to three
// slashes after the scheme ("http:/u:p@h" and "http:///u:p@h" are "http://u:p@h" to it), browsers any number
// and backslashes too. So the authority follows the scheme and every slash after it; with `schemeless` it
// starts the address when no slash follows a scheme ("user:pw@host:8443", "http:u:p@h").
std::optional<std::pair<size_t, size_t>> userInfoSpan(const std::string& address, bool schemeless) {
    size_t begin = std::string::npos;
    if (const size_t colon = schemeColon(address); colon != std::string::npos) {
        const size_t after = std::min(address.find_first_not_of("/\\", colon + 1), address.size());
        if (after > colon + 1) begin = after;
    }
    if (begin == std::string::npos) {
        if (!schemeless) return std::nullopt;
        begin = 0;
    }
    const size_t end = std::min(address.find_first_of("/?#", begin), address.size());
    const size_t at = address.rfind('@', end);
    if (at == std::string::npos || at < begin) return std::nullopt;
    return std::make_pair(begin, at);
}

// An "@" before the query: whatever parser reads the address may take what precedes it for user information,
// even where the others see a path ("https://http:/u:p@h", made of the host "http:/u:p@h").
bool hasAtBeforeQuery(const std::string& address) {
    return address.find('@') < address.find_first_of("?#");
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
    if (const size_t colon = schemeColon(rest); colon != std::string::npos) {
        parts.scheme = rest.substr(0, colon);
        for (char& c : parts.scheme)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        rest.erase(0, colon + 1);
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

std::optional<std::string> brokerAddressFault(const std::string& address) {
    if (hasAtBeforeQuery(address)) return std::string("a broker address may hold no user name or password");
    const size_t colon = schemeColon(address);
    if (colon != std::string::npos &&
        (address.compare(colon + 1, 2, "//") != 0 || address.find_first_of("/\\", colon + 3) == colon + 3))
        return std::string("a broker address has two slashes after its scheme");
    return std::nullopt;
}

std::string shownAddress(const std::string& address) {
    if (const auto masked = maskedUserInfo(address)) return text::printable(*masked);
    if (hasAtBeforeQuery(address)) return text::printable(redact::url(address));
    return text::printable(address);
}

} // namespace client

#pragma once
// Takes a URL apart into the five parts of the generic syntax (RFC 3986, section 3). Every component that
// splits a URL uses this one splitter, so all of them agree on what the scheme, host and path are.
//
// Tab, CR and LF are dropped wherever they stand, as browsers' URL parsers do; any other control character
// (C0, DEL, C1) is refused, so none can reach a request line, a header or the log through a URL.

#include <optional>
#include <string>

namespace client {

struct SplitURL {
    std::string scheme;   // lower case; empty when the URL has none
    std::string netloc;   // the authority as written (user information, host, ":" port); empty when absent
    std::string path;     // as written, percent escapes kept
    std::string query;    // after "?"
    std::string fragment; // after "#"
};

// Throws client::Error "Wrong URL: <url>" when the URL holds a refused control character.
//
// The scheme is the text before the first ":" when it is not empty and holds only ASCII letters, digits,
// "+", "-" and ".", unless only digits follow the colon ("host:8080" has no scheme). The authority exists
// only after "//" and ends at the next "/", "?" or "#".
SplitURL splitURL(const std::string& url);

// A broker address with its user information ("user:password@") shown as "*****@"; nothing when it has none.
// The authority is what follows the scheme and all the slashes after it, as lenient parsers read it
// ("http:/u:pw@host" too), or the start of an address without such slashes ("user:pw@host:8443").
std::optional<std::string> maskedUserInfo(const std::string& address);

// Why `address` cannot be a broker address, for an error text; nothing when it can be. It holds no "@"
// before its query, since some parser would read user information there and send, log and show the
// password with every request; and a scheme, when it has one, is followed by exactly "//", since parsers
// disagree on where the host of "http:/h" or "http:///h" lies (the HTTP transfer reads "http://h", Qt a
// path).
std::optional<std::string> brokerAddressFault(const std::string& address);

// `address` as the log or an error text may show it: user information masked wherever a parser may find it,
// control characters escaped.
std::string shownAddress(const std::string& address);

// `url` with any user information left out of its authority, for texts that are shown or logged; a text
// that is no URL comes back unchanged.
std::string withoutUserInfo(const std::string& url);

} // namespace client

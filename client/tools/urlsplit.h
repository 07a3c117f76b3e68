#pragma once
// Takes a URL apart into the five parts of the generic syntax (RFC 3986, section 3). Every component that
// splits a URL uses this one splitter, so all of them agree on what the scheme, host and path are.
//
// Tab, CR and LF are dropped wherever they stand, as browsers' URL parsers do; any other control character
// (C0, DEL, C1) is refused, so none can reach a request line, a header or the log through a URL.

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

// `url` with any user information left out of its authority, for texts that are shown or logged; a text
// that is no URL comes back unchanged.
std::string withoutUserInfo(const std::string& url);

// The URL for a message: control characters shown as \xNN, so a message or log line stays one line.
std::string printableURL(const std::string& url);

// True for valid UTF-8 without any control character (C0, DEL, C1; tab and line ends included): text from
// outside that may stand in a log line as it is.
bool isPrintable(const std::string& text);

} // namespace client

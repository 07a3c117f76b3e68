#pragma once
// Text helpers several components share: strict UTF-8 checks, whole numbers as Python's int() reads them,
// and a text written the way Python's repr() writes it.

#include "client/core/clientexport.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client::text {

// The next code point of UTF-8 text at `i`, advancing `i`; -1 for a byte that starts no valid sequence
// (overlong forms, surrogates and values above U+10FFFF are invalid), after which one byte is taken.
long nextCodePoint(std::string_view text, size_t& i);

// Position of the first byte that starts no valid UTF-8 sequence, or nothing for valid text.
std::optional<size_t> invalidUtf8At(std::string_view text);
inline bool isValidUtf8(std::string_view text) {
    return !invalidUtf8At(text);
}

// The text with every byte that starts no valid UTF-8 sequence shown as U+FFFD, so outside bytes (reply
// headers, bodies, URLs) can travel in a log line, an error text or a Python str.
std::string validUtf8(const std::string& bytes);

// A whole decimal number with optional blanks around it, or nothing when the text is not one.
std::optional<long long> wholeNumber(const std::string& text);

// repr() of a text: single quotes unless the text holds only single ones, unprintable characters escaped.
std::string pythonRepr(const std::string& text);

// Python's truth value of an optional text: nothing and the empty text are false.
inline bool isEmpty(const std::optional<std::string>& text) {
    return !text || text->empty();
}

// `bytes` percent-encoded for a URL's query: ASCII letters, digits and "_", ".", "-", "/" stay, every other
// byte becomes "%XX" (upper-case hexadecimal).
std::string percentEncoded(const std::string& bytes);

// `bytes` percent-encoded as one path segment: as percentEncoded(), but "/" is encoded too, and so are the
// dots of a segment that is "." or "..", which a client or server would otherwise take for a step up.
std::string percentEncodedSegment(const std::string& bytes);

// Length of the control character (C0, DEL, or C1 encoded in UTF-8) at `i`: 1 or 2, else 0.
size_t controlAt(const std::string& text, size_t i);

// A text from outside as a log line or a message may hold it: every control character (line ends included)
// shown as \xNN, so that it cannot end a record and start one of its own, and bytes that are no UTF-8 shown
// as U+FFFD.
KVMR_CLIENT_EXPORT std::string printable(const std::string& text);

// True for valid UTF-8 without any control character (C0, DEL, C1; tab and line ends included): text from
// outside that may stand in a log line as it is.
bool isPrintable(const std::string& text);

// Python's str.split(sep): every piece, empty ones included.
std::vector<std::string> split(const std::string& text, char sep);

} // namespace client::text

/*
 * Decodes UTF-8 strictly, one code point at a time, in nextCodePoint. The validity check, the
 * U+FFFD replacement and pythonRepr all walk text through it, so they agree on which bytes are
 * invalid and handle each rejected byte alone. The other functions stand alone: whole-number
 * parsing, percent-encoding with a set of kept bytes, escaping control characters for log lines,
 * and splitting.
 */
#include "client/core/textforms.h"

#include <QChar>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace client::text {

// Requires i < s.size(). Lead bytes C0, C1 and F5 to FF start no sequence. A rejected lead
// consumes only itself, so the next call looks at the byte after it.
long nextCodePoint(std::string_view s, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return s[i++];
    const int extra = lead >= 0xc2 && lead <= 0xdf   ? 1
                      : lead >= 0xe0 && lead <= 0xef ? 2
                      : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                     : 0;
    // A sequence needs extra + 1 bytes from i: with two bytes left and a three-byte lead (extra
    // 2), 2 <= 2 rejects it.
    if (extra == 0 || s.size() - i <= static_cast<size_t>(extra)) {
        ++i;
        return -1;
    }
    // The lead keeps 5, 4 or 3 payload bits for extra 1, 2 or 3; C3 A9 gives (0x03 << 6) | 0x29 =
    // 0xE9.
    long cp = lead & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    static const long minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF (F4 90 80
    // 80) and surrogates (ED A0 80 is 0xD800).
    if (cp < minimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return -1;
    }
    i += extra + 1;
    return cp;
}

namespace {

bool printable(long cp) {
    // ASCII needs no table: 0x20 to 0x7E print, DEL and the C0 controls do not. Above that,
    // non-ASCII spaces such as U+00A0 are unprintable too.
    if (cp < 0x7f) return cp >= 0x20;
    switch (QChar::category(static_cast<uint>(cp))) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

} // namespace

std::string pythonRepr(const std::string& s) {
    // Double quotes are used only when the text holds a single quote and no double one, so it's is
    // written between double quotes.
    const char quote = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    char buffer[16];
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const long cp = nextCodePoint(s, i);
        if (cp < 0) {
            // An invalid byte is written alone as \xNN, and decoding resumes at the next byte.
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(s[start]));
            out += buffer;
        } else if (cp == quote || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (printable(cp)) {
            out.append(s, start, i - start);
        } else {
            std::snprintf(buffer, sizeof buffer,
                          cp <= 0xff     ? "\\x%02lx"
                          : cp <= 0xffff ? "\\u%04lx"
                                         : "\\U%08lx",
                          cp);
            out += buffer;
        }
    }
    out += quote;
    return out;
}

std::optional<size_t> invalidUtf8At(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        if (nextCodePoint(text, i) < 0) return start;
    }
    return std::nullopt;
}

std::string validUtf8(const std::string& bytes) {
    // Valid text comes back unchanged. Otherwise each rejected byte becomes one U+FFFD, so a
    // truncated E2 82 at the end yields two.
    if (!invalidUtf8At(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t start = i;
        if (nextCodePoint(bytes, i) < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes, start, i - start);
    }
    return out;
}

std::optional<long long> wholeNumber(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::nullopt;
    const std::string t = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    char* end = nullptr;
    // errno is cleared so that an ERANGE for an overflowing value can only come from this call;
    // such a value is refused, not clamped. " 42" gives 42, while "4 2" stops at the space and "+"
    // reads no digit, so both give nothing.
    errno = 0;
    const long long value = std::strtoll(t.c_str(), &end, 10);
    // The whole text must be the number: strtoll stops at an embedded NUL.
    if (errno != 0 || end != t.c_str() + t.size() || end == t.c_str()) return std::nullopt;
    return value;
}

namespace {

std::string percentEncodedKeeping(const std::string& bytes, const char* kept) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // isalnum is only asked about ASCII, so the locale cannot keep a high byte. The c != 0
        // test is needed because strchr would find the NUL ending kept. "a b/é" with kept "_.-/"
        // gives a%20b/%C3%A9.
        if ((c < 0x80 && std::isalnum(c)) || (c != 0 && std::strchr(kept, c))) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string percentEncoded(const std::string& bytes) {
    return percentEncodedKeeping(bytes, "_.-/");
}

std::string percentEncodedSegment(const std::string& bytes) {
    // With nothing kept, "." becomes %2E and ".." becomes %2E%2E.
    if (bytes == "." || bytes == "..") return percentEncodedKeeping(bytes, "");
    return percentEncodedKeeping(bytes, "_.-");
}

size_t controlAt(const std::string& text, size_t i) {
    // Requires i < text.size(). C1 controls are recognised only in their UTF-8 form C2 80 to C2
    // 9F, so NEL (C2 85) has length 2.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t control = controlAt(text, i);
        if (control == 0) {
            out += text[i++];
            continue;
        }
        // Each byte of a control is escaped on its own: tab gives \x09, NEL gives \xc2\x85.
        for (size_t k = 0; k < control; ++k, ++i) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
        }
    }
    // The escapes are ASCII, so this only replaces input bytes that were invalid UTF-8.
    return validUtf8(out);
}

bool isPrintable(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (controlAt(text, i) != 0) return false;
    return isValidUtf8(text);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        // There is always at least one piece. The empty text gives one empty piece, and "a,,b,"
        // gives a, an empty piece, b and another empty piece.
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

} // namespace client::text

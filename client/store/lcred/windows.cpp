/*
 * Converts between the client's UTF-8 text and the UTF-16 that the Credential Manager stores, and
 * maps the base class's password hooks onto CredentialManager calls. The target name is the
 * service name alone, and the username is ignored on read and delete. A password is written as an
 * encodeBlob blob and read back through decodeBlob. A not-found code becomes an empty result, and
 * any other nonzero code becomes a CredentialManagerError.
 */
#include "client/store/lcred/windows.h"

#include <utility>

namespace client::lcred::windows {

namespace {

const char* const UTF16_ERROR = "The stored credential is not valid UTF-16 text";

// High surrogates, 0xD800 to 0xDBFF, are the first unit of a UTF-16 pair.
bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
// Low surrogates, 0xDC00 to 0xDFFF, must directly follow a high one.
bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Callers pass only scalar values, never surrogates. Example: U+00E9 takes the two-byte branch,
// giving 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9, so the output is C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// The next code point of `utf8` from `pos`, advancing it; throws on a malformed or overlong sequence.
char32_t nextCodePoint(const std::string& utf8, std::size_t& pos) {
    // Callers call this only while pos < size, so the lead byte always exists.
    const auto lead = static_cast<unsigned char>(utf8[pos++]);
    if (lead < 0x80) return lead;
    int extra;
    char32_t cp, minimum;
    // The lead byte's high bits give the number of continuation bytes. A stray continuation byte
    // (10xxxxxx) or a lead of 0xF8 or above falls into the throwing branch.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        throw client::Error("Text is not valid UTF-8");
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= utf8.size() || (static_cast<unsigned char>(utf8[pos]) & 0xC0) != 0x80)
            throw client::Error("Text is not valid UTF-8");
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[pos++]) & 0x3F);
    }
    // This rejects overlong forms, values past U+10FFFF and encoded surrogates. Example: C0 80
    // decodes to 0, which is below the minimum of 0x80, so it throws.
    if (cp < minimum || cp > 0x10FFFF || isHighSurrogate(cp) || isLowSurrogate(cp))
        throw client::Error("Text is not valid UTF-8");
    return cp;
}

} // namespace

bool CredentialRecord::operator==(const CredentialRecord& o) const {
    return Flags == o.Flags && Type == o.Type && TargetName == o.TargetName && Comment == o.Comment &&
           LastWritten == o.LastWritten && CredentialBlob == o.CredentialBlob && Persist == o.Persist &&
           TargetAlias == o.TargetAlias && UserName == o.UserName;
}

// The message reads, for example, "CredRead failed with Windows error 5".
CredentialManagerError::CredentialManagerError(DWORD code, const std::string& function)
    : client::Error(function + " failed with Windows error " + std::to_string(code)), code_(code),
      function_(function) {}

std::u16string toUtf16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, pos);
        // Code points above the BMP become a pair. Example: U+1F600 minus 0x10000 is 0xF600;
        // 0xF600>>10 = 0x3D gives 0xD83D, and 0xF600&0x3FF = 0x200 gives 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string fromUtf16(const std::u16string& utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        // This reverses the split in toUtf16: 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. A high
        // surrogate at the end or without a following low one throws, and so does a low surrogate
        // on its own.
        if (isHighSurrogate(unit)) {
            if (i + 1 >= utf16.size() || !isLowSurrogate(utf16[i + 1])) throw client::Error(UTF16_ERROR);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (char32_t(utf16[++i]) - 0xDC00);
        } else if (isLowSurrogate(unit)) {
            throw client::Error(UTF16_ERROR);
        }
        appendUtf8(out, unit);
    }
    return out;
}

// The low byte comes first, so "A" becomes 41 00.
std::vector<std::uint8_t> encodeBlob(const std::string& text) {
    std::vector<std::uint8_t> blob;
    for (char16_t unit : toUtf16(text)) {
        blob.push_back(std::uint8_t(unit & 0xFF));
        blob.push_back(std::uint8_t(unit >> 8));
    }
    return blob;
}

std::string decodeBlob(const std::vector<std::uint8_t>& blob) {
    // An odd size is rejected before any byte order is chosen. An empty blob decodes to an empty
    // string.
    if (blob.size() % 2 != 0) throw client::Error(UTF16_ERROR);
    bool bigEndian = false;
    std::size_t start = 0;
    // FE FF selects big-endian and FF FE selects little-endian, and either mark is skipped.
    // Without a mark the blob is read as little-endian, matching encodeBlob.
    if (blob.size() >= 2 && blob[0] == 0xFE && blob[1] == 0xFF) {
        bigEndian = true, start = 2;
    } else if (blob.size() >= 2 && blob[0] == 0xFF && blob[1] == 0xFE) {
        start = 2;
    }
    std::u16string units;
    for (std::size_t i = start; i < blob.size(); i += 2)
        units.push_back(bigEndian ? char16_t(blob[i] << 8 | blob[i + 1])
                                  : char16_t(blob[i + 1] << 8 | blob[i]));
    return fromUtf16(units);
}

Credential::Credential(std::shared_ptr<CredentialManager> manager, std::optional<std::string> service,
                       std::optional<std::string> psk, std::optional<std::string> comment)
    : CredentialBase(std::move(service), std::move(psk), std::move(comment)), manager_(std::move(manager)) {}

// An unset service gives an empty target name.
std::u16string Credential::targetName() const {
    return toUtf16(service_.value_or(std::string()));
}

// A missing credential and an empty stored text both read as no password.
std::optional<std::string> Credential::_getPassword(const std::string&) {
    CredentialRecord record;
    const DWORD code = manager_->read(targetName(), CREDENTIAL_TYPE_GENERIC, 0, record);
    if (code == ERROR_CODE_NOT_FOUND) return std::nullopt;
    if (code != 0) throw CredentialManagerError(code, "CredRead");
    std::string text = decodeBlob(record.CredentialBlob);
    if (text.empty()) return std::nullopt;
    return text;
}

// The username is written into UserName, but read and delete find the credential by target name
// only, so writing again for the same service replaces the earlier credential whatever the
// username.
void Credential::_setPassword(const std::string& username, const std::string& password) {
    CredentialRecord record;
    record.Type = CREDENTIAL_TYPE_GENERIC;
    record.TargetName = targetName();
    record.UserName = toUtf16(username);
    record.CredentialBlob = encodeBlob(password);
    // Without a comment_, Comment stays unset and the Win32 layer passes a null pointer.
    if (comment_) record.Comment = toUtf16(*comment_);
    record.Persist = CREDENTIAL_PERSIST_ENTERPRISE;
    const DWORD code = manager_->write(record, 0);
    if (code != 0) throw CredentialManagerError(code, "CredWrite");
}

// Deleting a credential that does not exist is not an error.
void Credential::_deletePassword(const std::string&) {
    const DWORD code = manager_->remove(targetName(), CREDENTIAL_TYPE_GENERIC, 0);
    if (code != 0 && code != ERROR_CODE_NOT_FOUND) throw CredentialManagerError(code, "CredDelete");
}

// No filter is given, so this lists every credential. Not-found means there are none and gives
// nothing rather than an empty vector.
std::optional<std::vector<CredentialRecord>> Credential::enumerate() {
    std::vector<CredentialRecord> records;
    const DWORD code = manager_->enumerate(std::nullopt, 0, records);
    if (code == ERROR_CODE_NOT_FOUND) return std::nullopt;
    if (code != 0) throw CredentialManagerError(code, "CredEnumerate");
    return records;
}

#ifndef _WIN32
// Builds that are not for Windows use this stub; windows_win32.cpp defines the real function for
// Windows.
std::shared_ptr<CredentialManager> systemCredentialManager() {
    throw client::Error("The Windows Credential Manager is not available on this platform");
}
#endif

} // namespace client::lcred::windows

/*
 * Builds the shared credential scheme on three store hooks that back-ends override. setPassword
 * and getPassword fetch the PSK through _getPassword, derive the Fernet key from its first 32
 * characters in _key, and seal or open the password with it. Each public call wraps its failures
 * under one prefix. psk_ holds the PSK a call last fetched, and token_ the last token made.
 */
#include "client/store/lcred/base.h"

#include "client/core/textforms.h"

#include "client/store/lcred/fernet.h"

#include <utility>

namespace client::lcred {

using text::isEmpty;

namespace {

constexpr std::size_t KEY_CHARACTERS = 32;

const char* const NOT_OVERRIDDEN = "This method needs to be overridden";

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; every other byte starts a character.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts characters, not bytes: "é" is two bytes but one character.
std::size_t countCharacters(const std::string& utf8) {
    std::size_t count = 0;
    for (char c : utf8)
        if (!isContinuationByte(c)) ++count;
    return count;
}

// The UTF-8 bytes of the first `characters` characters of `utf8`.
std::string leadingCharacters(const std::string& utf8, std::size_t characters) {
    std::size_t seen = 0, end = 0;
    for (; end < utf8.size(); ++end) {
        // The loop stops at the first byte of character number `characters`+1, so with 32 the
        // result ends just before the 33rd character; a shorter text is returned whole.
        if (!isContinuationByte(utf8[end]) && seen++ == characters) break;
    }
    return utf8.substr(0, end);
}

} // namespace

CredentialBase::CredentialBase(std::optional<std::string> service, std::optional<std::string> psk,
                               std::optional<std::string> comment)
    : service_(std::move(service)), psk_(std::move(psk)), comment_(std::move(comment)) {}

std::string CredentialBase::_key() const {
    if (!psk_) throw client::Error("no PSK key");
    // An 88-character Base64 PSK passes, and its first 32 characters give a 44-character key.
    const std::size_t length = countCharacters(*psk_);
    if (length < KEY_CHARACTERS) throw client::Error("wrong PSK key, length " + std::to_string(length));
    // Fernet rejects a key whose characters do not make exactly 32 bytes.
    return base64UrlEncode(leadingCharacters(*psk_, KEY_CHARACTERS));
}

std::string CredentialBase::_encrypt(const std::string& value) const {
    return Fernet(_key()).encrypt(value);
}

std::string CredentialBase::_decrypt(const std::string& value) const {
    Fernet fernet(_key());
    try {
        return fernet.decrypt(value);
    } catch (const InvalidToken&) {
        throw client::Error("invalid token or PSK key");
    }
}

std::optional<std::string> CredentialBase::_getPassword(const std::string&) {
    throw NotImplementedError(NOT_OVERRIDDEN);
}

void CredentialBase::_setPassword(const std::string&, const std::string&) {
    throw NotImplementedError(NOT_OVERRIDDEN);
}

void CredentialBase::_deletePassword(const std::string&) {
    throw NotImplementedError(NOT_OVERRIDDEN);
}

std::string CredentialBase::setPassword(const std::string& username, const std::string& password) {
    return wrapFailure("Failed to set password", [&] {
        // The stored PSK replaces any PSK given to the constructor.
        psk_ = _getPassword(username);
        if (isEmpty(psk_)) {
            // A new PSK is 64 random bytes in standard Base64, which is 88 characters.
            _setPassword(username, base64Encode(randomBytes(URANDOM_SIZE)));
            // The entry as the store keeps it is what later reads will see.
            psk_ = _getPassword(username);
        }
        if (isEmpty(psk_)) throw client::Error("PSK not created");
        token_ = _encrypt(password);
        return *token_;
    });
}

std::optional<std::string> CredentialBase::getPassword(const std::string& username,
                                                       const std::optional<std::string>& token) {
    return wrapFailure("Failed to get password", [&]() -> std::optional<std::string> {
        auto stored = _getPassword(username);
        if (isEmpty(stored)) return std::nullopt;
        // Without a token the stored PSK itself is returned, and psk_ is left as it was.
        if (isEmpty(token)) return stored;
        psk_ = std::move(stored);
        return _decrypt(*token);
    });
}

void CredentialBase::deletePassword(const std::string& username) {
    wrapFailure("Failed to delete password", [&] { _deletePassword(username); });
}

} // namespace client::lcred

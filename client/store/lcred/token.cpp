/*
 * Implements the credential that stores nothing: setPassword encrypts the password, keeps the
 * result in token_ and returns it as the token, and getPassword decrypts the token that the caller
 * hands back. Both run their work inside wrapFailure with their own failure message, and both call
 * warnOnce first.
 */
#include "client/store/lcred/token.h"

#include "client/core/log.h"

#include <mutex>

namespace client::lcred::token {

namespace {

// std::call_once shows the warning once per process, even when several threads reach it at the
// same time.
void warnOnce() {
    static std::once_flag warned;
    std::call_once(warned, [] {
        logger().warning("No credential store on this platform: remembered passwords are only obfuscated "
                         "in the settings file");
    });
}

} // namespace

std::string Credential::setPassword(const std::string&, const std::string& password) {
    warnOnce();
    return wrapFailure("Failed to set password", [&] {
        token_ = _encrypt(password);
        return *token_;
    });
}

std::optional<std::string> Credential::getPassword(const std::string&,
                                                   const std::optional<std::string>& token) {
    warnOnce();
    return wrapFailure("Failed to get password", [&]() -> std::optional<std::string> {
        // The first letter is the Cyrillic Es (U+0421); the text is kept byte for byte.
        if (!token || token->empty()) throw NotImplementedError("\xD0\xA1urrently need to use token");
        return _decrypt(*token);
    });
}

} // namespace client::lcred::token

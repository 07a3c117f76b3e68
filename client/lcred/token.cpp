/*
 * Keeps remembered passwords as tokens in the settings file where no credential store exists.
 * setPassword turns the password into a token with _encrypt, keeps it in token_ and returns it,
 * and getPassword reads the password back from a given token with _decrypt. Any failure in either
 * reaches the caller as client::Error.
 */
#include "client/lcred/token.h"

#include "client/log.h"

#include <exception>
#include <mutex>

namespace client::lcred::token {

namespace {

void warnOnce() {
    // call_once shows the warning a single time per process, however often and from whichever
    // thread either method runs.
    static std::once_flag warned;
    std::call_once(warned, [] {
        logger().warning("No credential store on this platform: remembered passwords are only obfuscated "
                         "in the settings file");
    });
}

} // namespace

std::string Credential::setPassword(const std::string&, const std::string& password) {
    warnOnce();
    try {
        token_ = _encrypt(password);
        return *token_;
    } catch (const std::exception& e) {
        throw client::Error(std::string("Failed to set password: ") + e.what());
    }
}

std::optional<std::string> Credential::getPassword(const std::string&,
                                                   const std::optional<std::string>& token) {
    warnOnce();
    try {
        // The first letter is the Cyrillic Es (U+0421); the text is kept byte for byte.
        if (!token || token->empty()) throw NotImplementedError("\xD0\xA1urrently need to use token");
        return _decrypt(*token);
    } catch (const std::exception& e) {
        throw client::Error(std::string("Failed to get password: ") + e.what());
    }
}

} // namespace client::lcred::token

#pragma once
// The credential scheme shared by every back-end: a random PSK kept in the platform's credential store, and
// passwords turned into Fernet tokens under a key made from that PSK. Back-ends reach their store only
// through the three hooks.

#include "client/core/error.h"

#include <exception>
#include <optional>
#include <string>

namespace client::lcred {

// Bytes of cryptographic randomness behind every new PSK (88 characters of Base64).
inline constexpr int URANDOM_SIZE = 64;

// A hook that a back-end leaves to the base class.
class NotImplementedError : public client::Error {
  public:
    using client::Error::Error;
};

class CredentialBase {
  public:
    explicit CredentialBase(std::optional<std::string> service = std::nullopt,
                            std::optional<std::string> psk = std::nullopt,
                            std::optional<std::string> comment = std::nullopt);
    virtual ~CredentialBase() = default;
    CredentialBase(const CredentialBase&) = delete;
    CredentialBase& operator=(const CredentialBase&) = delete;

    // The Fernet token of `password` (ASCII text), under the PSK stored for `username`; a PSK is made and
    // stored first when there is none. Throws client::Error "Failed to set password: ...".
    virtual std::string setPassword(const std::string& username, const std::string& password);

    // With a non-empty `token`: the opened token (the password's UTF-8 bytes). Without one: the stored PSK.
    // Nothing when the store holds no PSK for `username`. Throws client::Error "Failed to get password: ...".
    virtual std::optional<std::string> getPassword(const std::string& username,
                                                   const std::optional<std::string>& token = std::nullopt);

    // Removes the stored PSK. Throws client::Error "Failed to delete password: ...".
    virtual void deletePassword(const std::string& username);

    const std::optional<std::string>& service() const { return service_; }
    const std::optional<std::string>& psk() const { return psk_; }
    const std::optional<std::string>& comment() const { return comment_; }
    // The last token that setPassword made.
    const std::optional<std::string>& token() const { return token_; }

  protected:
    // The Fernet key (URL-safe Base64 of the PSK's first 32 characters).
    std::string _key() const;
    std::string _encrypt(const std::string& value) const;
    // Throws client::Error "invalid token or PSK key" when the token does not open under the key.
    std::string _decrypt(const std::string& value) const;

    // Runs `operation`, throwing any failure again as client::Error "<prefix>: <its text>".
    template <typename F>
    static auto wrapFailure(const char* prefix, F&& operation) -> decltype(operation()) {
        try {
            return operation();
        } catch (const std::exception& e) {
            throw client::Error(std::string(prefix) + ": " + e.what());
        }
    }

    // The store hooks; the base versions throw NotImplementedError.
    virtual std::optional<std::string> _getPassword(const std::string& username);
    virtual void _setPassword(const std::string& username, const std::string& password);
    virtual void _deletePassword(const std::string& username);

    std::optional<std::string> service_;
    std::optional<std::string> psk_;
    std::optional<std::string> comment_;
    std::optional<std::string> token_;
};

} // namespace client::lcred

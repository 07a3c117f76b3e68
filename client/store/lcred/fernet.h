#pragma once
// Fernet tokens (version 0x80): a timestamp, a random IV, AES-128-CBC with PKCS#7 padding and an
// HMAC-SHA256 over all of it, in URL-safe Base64 with padding.

#include "client/core/error.h"

#include <array>
#include <cstdint>
#include <string>

namespace client::lcred {

// The token is malformed or does not verify under the key.
class InvalidToken : public client::Error {
  public:
    using client::Error::Error;
};

class Fernet {
  public:
    static constexpr std::size_t IV_SIZE = 16;
    using Iv = std::array<unsigned char, IV_SIZE>;

    // `key`: URL-safe Base64 of 32 bytes (signing key, then encryption key). Throws client::Error.
    explicit Fernet(const std::string& key);
    ~Fernet();
    Fernet(const Fernet&) = delete;
    Fernet& operator=(const Fernet&) = delete;

    // A token for `data`, stamped with the current time and a fresh random IV.
    std::string encrypt(const std::string& data) const;
    std::string encryptAtTime(const std::string& data, std::uint64_t time, const Iv& iv) const;

    // The content of `token`; its age is not examined. Throws InvalidToken.
    std::string decrypt(const std::string& token) const;

  private:
    std::array<unsigned char, 16> signingKey_;
    std::array<unsigned char, 16> encryptionKey_;
};

// `size` bytes from the cryptographic random generator. Throws client::Error.
std::string randomBytes(std::size_t size);

// RFC 4648 Base64, standard alphabet with "=" padding.
std::string base64Encode(const std::string& bytes);
// RFC 4648 Base64, URL-safe alphabet with "=" padding.
std::string base64UrlEncode(const std::string& bytes);

} // namespace client::lcred

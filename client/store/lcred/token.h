#pragma once
// The store-less back-end: the token key comes from the psk the caller gives; nothing is stored or looked
// up. It only obfuscates (the caller keeps the psk beside the token), so it serves where no credential store
// does, and warns once per process when used.

#include "client/store/lcred/base.h"

namespace client::lcred::token {

class Credential : public CredentialBase {
  public:
    using CredentialBase::CredentialBase;

    std::string setPassword(const std::string& username, const std::string& password) override;
    // Throws client::Error "Failed to get password: ..." also when no token is given.
    std::optional<std::string> getPassword(const std::string& username,
                                           const std::optional<std::string>& token = std::nullopt) override;
};

} // namespace client::lcred::token

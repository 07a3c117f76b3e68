#pragma once
// The Linux back-end: each PSK is an item of the Secret Service's default collection, with the attributes
// "service" and "username". Every hook call opens a bus connection of its own and keeps nothing.

#include "client/store/lcred/base.h"

namespace client::lcred::secretService {

class Credential : public CredentialBase {
  public:
    using CredentialBase::CredentialBase;

  protected:
    std::optional<std::string> _getPassword(const std::string& username) override;
    void _setPassword(const std::string& username, const std::string& password) override;
    void _deletePassword(const std::string& username) override;
};

} // namespace client::lcred::secretService

#pragma once
// The credential back-end of this platform, chosen once per process: the Windows Credential Manager on
// Windows, the Secret Service on Linux, the store-less back-end elsewhere.
//
//   auto cred = client::lcred::Credential(config().APPLICATION_NAME, profileIdWithoutDashes);
//   std::string token = cred->setPassword(login, password);            // client::Error on failure
//   std::optional<std::string> password = cred->getPassword(login, token); // nothing: no stored PSK

#include "client/store/lcred/base.h"
#include "client/core/platforms.h"

#include <memory>
#include <optional>
#include <string>

namespace client::lcred {

enum class Backend { Windows, SecretService, StoreLess };

// The back-end for a platform.
Backend chooseBackend(const platforms::PlatformInputs& platform);

// The back-end of this process, chosen at its first use.
Backend backend();

// A new object of this process's back-end.
std::unique_ptr<CredentialBase> Credential(std::optional<std::string> service = std::nullopt,
                                           std::optional<std::string> psk = std::nullopt,
                                           std::optional<std::string> comment = std::nullopt);

} // namespace client::lcred

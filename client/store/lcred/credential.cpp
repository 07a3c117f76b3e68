/*
 * Maps the platform to a back-end once per process and builds the matching credential object,
 * passing service, PSK and comment through unchanged.
 */
#include "client/store/lcred/credential.h"

#include "client/store/lcred/secretService.h"
#include "client/store/lcred/token.h"
#include "client/store/lcred/windows.h"

namespace client::lcred {

Backend chooseBackend(const platforms::PlatformInputs& platform) {
    if (platforms::isWindows(platform)) return Backend::Windows;
    if (platforms::isLinux(platform)) return Backend::SecretService;
    return Backend::StoreLess;
}

Backend backend() {
    // A function-local static: the platform is examined on the first call only, and C++
    // initialises it once even under concurrent first calls.
    static const Backend chosen = chooseBackend(platforms::currentPlatform());
    return chosen;
}

std::unique_ptr<CredentialBase> Credential(std::optional<std::string> service, std::optional<std::string> psk,
                                           std::optional<std::string> comment) {
    switch (backend()) {
    case Backend::Windows:
        // Only the Windows back-end is handed a store object, the system credential manager.
        return std::make_unique<windows::Credential>(windows::systemCredentialManager(), std::move(service),
                                                     std::move(psk), std::move(comment));
    case Backend::SecretService:
        return std::make_unique<secretService::Credential>(std::move(service), std::move(psk),
                                                           std::move(comment));
    case Backend::StoreLess:
        break;
    }
    // Reached for StoreLess and for any value outside the enumeration.
    return std::make_unique<token::Credential>(std::move(service), std::move(psk), std::move(comment));
}

} // namespace client::lcred

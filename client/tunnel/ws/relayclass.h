#pragma once

#include "client/tunnel/ws/relay.h"

#include <memory>
#include <optional>
#include <string>

namespace client::wstunnel {

// What the listener needs of a relay class.
struct RelayClass {
    const char* name;
    // The class-wide URL of relays made without one of their own.
    void (*setUrl)(const std::string& url);
    std::optional<std::string> (*url)();
    // Takes ownership of the connected socket `wsClientSocket`, also when it throws.
    std::shared_ptr<Relay> (*make)(int wsClientSocket, const std::optional<std::string>& url);
};

// The relay class entry of `RelayType`.
template <class RelayType> RelayClass relayClassOf(const char* name) {
    return {name, &RelayType::setUrl, &RelayType::url,
            [](int fd, const std::optional<std::string>& url) -> std::shared_ptr<Relay> {
                return std::make_shared<RelayType>(fd, url);
            }};
}

} // namespace client::wstunnel

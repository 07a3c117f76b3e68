#pragma once
// The options record of one run: made by the launcher's parse and handed to the chosen mode's entry.

#include <optional>
#include <string>
#include <vector>

namespace client {

struct Options {
    bool debug = false;
    bool force = false;
    bool browser = false;
    bool desktop = false;
    std::optional<std::string> lockfile;
    std::optional<long long> timeout;
    std::optional<std::string> user_auth;
    std::optional<std::string> user_name;
    std::optional<std::string> user_password;
    bool fullscreen = false;
    bool no_sandbox = false;
    std::optional<std::string> url;
};

} // namespace client

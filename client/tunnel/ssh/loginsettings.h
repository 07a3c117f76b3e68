#pragma once
// What a password log-in to an SSH server needs. No ssh configuration file, agent or key file is ever
// consulted: the known-hosts files named here are all the log-in reads.

#include <chrono>
#include <string>

namespace client::forward {

struct LoginSettings {
    std::string host;
    int port = 22;
    std::string user;
    std::string password;
    std::string userKnownHosts;   // read only
    std::string systemKnownHosts; // read only
    std::string ownKnownHosts;    // unknown keys are recorded here (OpenSSH format, mode 0600)
    std::chrono::milliseconds timeout{5000};
};

// The known-hosts files of this process: ~/.ssh/known_hosts, /etc/ssh/ssh_known_hosts and
// APPL_DIR/known_hosts.
LoginSettings defaultLoginSettings();

} // namespace client::forward

#pragma once
// Password log-in to an SSH server with libssh: our own TCP connection (close-on-exec), host-key check
// against the user's and the system's known-hosts files and the client's own, then the password. No
// ssh configuration file, agent or key file is ever consulted.

#include "client/core/error.h"
#include "client/tunnel/ssh/forward_net.h"

#include <libssh/libssh.h>

#include <chrono>
#include <memory>
#include <string>

namespace client::forward {

class SshError : public Error {
  public:
    using Error::Error;
};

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

// A libssh session and the TCP socket we connected for it. libssh does not close a socket handed to it, so
// the socket is closed here, once, after the session has been freed.
class Session {
  public:
    Session() = default;
    ~Session() { reset(); }
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ssh_session get() const { return session_; }
    explicit operator bool() const { return session_ != nullptr; }
    // Disconnects and frees the session, then closes the socket.
    void reset();

  private:
    friend Session login(const LoginSettings&, Address*);
    ssh_session session_ = nullptr;
    UniqueFd socket_;
};

// A connected, authenticated session in blocking mode; `peer` receives the server's socket address.
// Throws SshError with the reason.
Session login(const LoginSettings& settings, Address* peer);

} // namespace client::forward

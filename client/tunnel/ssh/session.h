#pragma once
// A libssh session and the TCP socket we connected for it. libssh does not close a socket handed to it, so
// the socket is closed here, once, after the session has been freed.

#include "client/core/net.h"

#include <libssh/libssh.h>

namespace client::forward {

struct Address;
struct LoginSettings;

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
    net::UniqueFd socket_;
};

} // namespace client::forward

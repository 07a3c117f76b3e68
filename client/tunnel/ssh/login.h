#pragma once
// Password log-in to an SSH server with libssh: our own TCP connection (close-on-exec), host-key check
// against the user's and the system's known-hosts files and the client's own, then the password.

#include "client/tunnel/ssh/address.h"
#include "client/tunnel/ssh/loginsettings.h"
#include "client/tunnel/ssh/session.h"
#include "client/tunnel/ssh/ssherror.h"

namespace client::forward {

// A connected, authenticated session in blocking mode; `peer` receives the server's socket address.
// Throws SshError with the reason.
Session login(const LoginSettings& settings, Address* peer);

} // namespace client::forward

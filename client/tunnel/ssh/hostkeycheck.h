#pragma once
// The server's host key against the known-hosts files of a log-in: a known key passes, a changed or
// other-typed one is refused, and an unknown one is accepted and recorded in our own file.

#include "client/tunnel/ssh/loginsettings.h"

#include <libssh/libssh.h>

namespace client::forward {

// Checks the key of the connected `session`; `usingOwnFile` says the session reads our own known-hosts file
// because the user's files do not know the host. Throws SshError when the key is refused or cannot be
// checked.
void checkHostKey(ssh_session session, const LoginSettings& settings, bool usingOwnFile);

} // namespace client::forward

/*
 * Checks a connected libssh session's server key against the known-hosts file the session was
 * given. When the session reads our own file, it trusts an unknown key on first use by appending
 * it there. A known key returns, a changed or other-typed key throws SshError with the server's
 * SHA256 fingerprint, and an error or other state throws SshError with libssh's message.
 */
#include "client/tunnel/ssh/hostkeycheck.h"

#include "client/core/log.h"
#include "client/tunnel/ssh/ssherror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace client::forward {

namespace {

// Port 22 keeps the bare host, as known-hosts entries write it; host h on port 2222 gives
// [h]:2222.
std::string hostLabel(const std::string& host, int port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// Falls back to unknown when libssh cannot give the key, its hash or the printable fingerprint;
// each buffer libssh allocated is freed on the path that got it.
std::string serverKeyFingerprint(ssh_session session) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) return "unknown";
    unsigned char* hash = nullptr;
    size_t length = 0;
    std::string text = "unknown";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
        if (char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
            text = fingerprint;
            ssh_string_free_char(fingerprint);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
}

// Appends the server's key to our own known-hosts file; a failure only costs the record.
void recordHostKey(ssh_session session, const std::string& path, const std::string& label) {
    char* entry = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &entry) != SSH_OK) {
        logger().warning("Cannot record the host key of %s: %s", label, ssh_get_error(session));
        return;
    }
    std::string line(entry);
    ssh_string_free_char(entry);
    // The entry must be a single line that ends in a newline. A missing newline is added, and an
    // embedded one aborts, so the file never gains a split or extra entry.
    if (line.empty() || line.back() != '\n') line += '\n';
    if (line.find('\n') != line.size() - 1) {
        logger().warning("Cannot record the host key of %s: malformed entry", label);
        return;
    }
    // O_APPEND writes at the end, O_NOFOLLOW refuses a symbolic link at the path, and a new file
    // gets mode 0600; fchmod narrows an existing file to 0600 as well.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger().warning("Cannot record the host key of %s in %s: %s", label, path, std::strerror(errno));
        return;
    }
    ::fchmod(fd, 0600);
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
        logger().warning("Cannot record the host key of %s in %s: %s", label, path, std::strerror(errno));
    ::close(fd);
}

} // namespace

void checkHostKey(ssh_session session, const LoginSettings& settings, bool usingOwnFile) {
    const std::string label = hostLabel(settings.host, settings.port);
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
        throw SshError("The host key of " + label + " has changed (server key " +
                       serverKeyFingerprint(session) + "); refusing to connect");
    case SSH_KNOWN_HOSTS_OTHER:
        throw SshError("The host key of " + label + " is of another type than the known one (server key " +
                       serverKeyFingerprint(session) + "); refusing to connect");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        if (!usingOwnFile) break; // cannot happen: an entry in the user's files was found before connecting
        logger().warning("Unknown host key of %s accepted (%s) and recorded in %s", label,
                         serverKeyFingerprint(session), settings.ownKnownHosts);
        recordHostKey(session, settings.ownKnownHosts, label);
        return;
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    throw SshError("Cannot check the host key of " + label + ": " + ssh_get_error(session));
}

} // namespace client::forward

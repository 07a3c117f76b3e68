/*
 * Logs in to an SSH server with a password over a socket it connects itself. login first turns off
 * config-file reading, then sets the options and picks which known-hosts file judges the server
 * key. It then connects the TCP socket, hands it to libssh, and runs the handshake, the host-key
 * check and password authentication in that order. Session owns both the libssh session and the
 * socket, and frees the session before closing the socket. A failure at any step throws SshError,
 * and the partly built Session releases what it holds as the exception unwinds.
 */
#include "client/tunnel/ssh/forward_login.h"

#include "client/core/config.h"
#include "client/core/log.h"

#include <fcntl.h>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace client::forward {

namespace {

// AES-GCM runs several times faster than chacha20-poly1305 where the CPU has AES and carry-less multiply
// instructions; elsewhere chacha20 is the faster one and keeps libssh's own first place.
constexpr const char* kAesFirstCiphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
                                         "chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";

bool cpuHasAesGcm() {
#if defined(__x86_64__) || defined(__i386__)
    // Fast GCM needs both the AES round instructions and carry-less multiply; a CPU with only one
    // keeps libssh's own order.
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
    const unsigned long caps = ::getauxval(AT_HWCAP);
    // On aarch64 the same two features are read from the kernel's HWCAP bits.
    return (caps & HWCAP_AES) && (caps & HWCAP_PMULL);
#else
    return false;
#endif
}

std::string hostLabel(const std::string& host, int port) {
    // Port 22 gives the bare host name; any other port gives the bracketed form known-hosts files
    // use, so host on port 2222 becomes [host]:2222.
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// Every option goes through this helper so that each failure throws with libssh's error text.
// `value` must point at the type the option expects: a C string, int, unsigned int, long or
// socket_t.
template <typename T> void setOption(ssh_session session, ssh_options_e option, const T* value) {
    if (ssh_options_set(session, option, value) != SSH_OK)
        throw SshError(std::string("Cannot set up the SSH client: ") + ssh_get_error(session));
}

// Any failing step yields "unknown" rather than an exception, since the result only goes into a
// message. Each buffer libssh hands out is freed with its matching function.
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
    // The entry is copied so that libssh's buffer can be freed before any of the returns below.
    std::string line(entry);
    ssh_string_free_char(entry);
    if (line.empty() || line.back() != '\n') line += '\n';
    // A newline is added if missing. A newline anywhere but at the end means more than one line,
    // which is refused, so each call appends exactly one record.
    if (line.find('\n') != line.size() - 1) {
        logger().warning("Cannot record the host key of %s: malformed entry", label);
        return;
    }
    // O_APPEND makes each write go to the current end of the file, and O_NOFOLLOW refuses a
    // symbolic link at the path. Mode 0600 applies only when the file is created, so the fchmod
    // after it also narrows an existing file.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger().warning("Cannot record the host key of %s in %s: %s", label, path, std::strerror(errno));
        return;
    }
    ::fchmod(fd, 0600);
    // A short write is treated like a failed one: it is only logged, and the log-in goes on.
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
        logger().warning("Cannot record the host key of %s in %s: %s", label, path, std::strerror(errno));
    ::close(fd);
}

void checkHostKey(ssh_session session, const LoginSettings& settings, bool usingOwnFile) {
    const std::string label = hostLabel(settings.host, settings.port);
    // This runs after ssh_connect, when the server's key is known, and compares it with the file
    // chosen in login.
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    // A changed or differently typed key is refused whichever file is in use, and the message
    // gives the new key's fingerprint for comparison.
    case SSH_KNOWN_HOSTS_CHANGED:
        throw SshError("The host key of " + label + " has changed (server key " +
                       serverKeyFingerprint(session) + "); refusing to connect");
    case SSH_KNOWN_HOSTS_OTHER:
        throw SshError("The host key of " + label + " is of another type than the known one (server key " +
                       serverKeyFingerprint(session) + "); refusing to connect");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        if (!usingOwnFile) break; // cannot happen: an entry in the user's files was found before connecting
        // The key is accepted on first sight; it is logged with its fingerprint before it is
        // written to the client's own file.
        logger().warning("Unknown host key of %s accepted (%s) and recorded in %s", label,
                         serverKeyFingerprint(session), settings.ownKnownHosts);
        recordHostKey(session, settings.ownKnownHosts, label);
        return;
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    // Reached for SSH_KNOWN_HOSTS_ERROR, and for an unknown key when the user's or the system's
    // file was in use.
    throw SshError("Cannot check the host key of " + label + ": " + ssh_get_error(session));
}

} // namespace

Session::Session(Session&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)), socket_(std::move(other.socket_)) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        // This object's own session and socket are released before it takes over the other's.
        reset();
        session_ = std::exchange(other.session_, nullptr);
        socket_ = std::move(other.socket_);
    }
    return *this;
}

void Session::reset() {
    if (session_) {
        // A session that never connected is freed without a disconnect.
        if (ssh_is_connected(session_)) ssh_disconnect(session_);
        ssh_free(session_);
        session_ = nullptr;
    }
    // The socket is closed after ssh_free, so the session never holds a descriptor that has
    // already been closed.
    socket_.reset();
}

LoginSettings defaultLoginSettings() {
    LoginSettings settings;
    // HOME and APPL_DIR come from the client configuration; the paths are only built here, and the
    // files need not exist.
    settings.userKnownHosts = config().HOME + "/.ssh/known_hosts";
    settings.systemKnownHosts = "/etc/ssh/ssh_known_hosts";
    settings.ownKnownHosts = config().APPL_DIR + "/known_hosts";
    return settings;
}

Session login(const LoginSettings& s, Address* peer) {
    Session session;
    session.session_ = ssh_new();
    // ssh_new returns null on failure, which operator bool reports as false.
    if (!session) throw SshError("Cannot create an SSH client");
    ssh_session raw = session.get();

    // Before anything else: with it on, libssh would read ~/.ssh/config and /etc/ssh/ssh_config.
    int off = 0;
    setOption(raw, SSH_OPTIONS_PROCESS_CONFIG, &off);
    setOption(raw, SSH_OPTIONS_HOST, s.host.c_str());
    // libssh takes the port as an unsigned int.
    unsigned int port = unsigned(s.port);
    setOption(raw, SSH_OPTIONS_PORT, &port);
    setOption(raw, SSH_OPTIONS_USER, s.user.c_str());
    // The millisecond time-out is split in two: 2500 ms becomes 2 seconds and 500000 microseconds.
    long seconds = long(s.timeout.count() / 1000), micros = long(s.timeout.count() % 1000 * 1000);
    setOption(raw, SSH_OPTIONS_TIMEOUT, &seconds);
    setOption(raw, SSH_OPTIONS_TIMEOUT_USEC, &micros);
    setOption(raw, SSH_OPTIONS_COMPRESSION, "no");
    // The cipher order changes only here; on other CPUs libssh keeps its default list.
    if (cpuHasAesGcm()) {
        setOption(raw, SSH_OPTIONS_CIPHERS_C_S, kAesFirstCiphers);
        setOption(raw, SSH_OPTIONS_CIPHERS_S_C, kAesFirstCiphers);
    }
    setOption(raw, SSH_OPTIONS_KNOWNHOSTS, s.userKnownHosts.c_str());
    setOption(raw, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, s.systemKnownHosts.c_str());
    // The user's files win when they know the host; otherwise our own record decides. libssh also orders
    // its host-key algorithms by the file in use.
    bool usingOwnFile = ssh_session_has_known_hosts_entry(raw) != SSH_KNOWN_HOSTS_OK;
    // Both a missing entry and a lookup error in the user's and system files lead to the client's
    // own file.
    if (usingOwnFile) setOption(raw, SSH_OPTIONS_KNOWNHOSTS, s.ownKnownHosts.c_str());

    const std::string where = s.host + ":" + std::to_string(s.port);
    try {
        session.socket_ = connectTcp(s.host, s.port, s.timeout, peer);
    } catch (const Error& e) {
        // The connection error is thrown again as SshError, so callers of login only need to catch
        // one type.
        throw SshError(e.what());
    }
    socket_t socket = session.socket_.get();
    // libssh runs over this socket instead of opening one of its own.
    setOption(raw, SSH_OPTIONS_FD, &socket);

    if (ssh_connect(raw) != SSH_OK)
        throw SshError("SSH connection to " + where + " failed: " + ssh_get_error(raw));
    // The host key is checked before the password is sent, so a server whose key is refused never
    // receives the password.
    checkHostKey(raw, s, usingOwnFile);

    int rc = ssh_userauth_password(raw, nullptr, s.password.c_str());
    if (rc != SSH_AUTH_SUCCESS) {
        // Only SSH_AUTH_ERROR carries libssh's message; any other failed result is reported as a
        // refused password.
        std::string reason = rc == SSH_AUTH_ERROR ? ssh_get_error(raw) : "password refused";
        throw SshError("Authentication of " + s.user + " at " + where + " failed: " + reason);
    }
    // The caller's Session receives the session and socket by move, and takes ownership of both.
    return session;
}

} // namespace client::forward

#include "client/tunnel/ssh/login.h"

#include "client/tunnel/ssh/connecttcp.h"
#include "client/tunnel/ssh/hostkeycheck.h"
#include "client/tunnel/ssh/ssherror.h"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <string>

namespace client::forward {

namespace {

// AES-GCM runs several times faster than chacha20-poly1305 where the CPU has AES and carry-less multiply
// instructions; elsewhere chacha20 is the faster one and keeps libssh's own first place.
constexpr const char* kAesFirstCiphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
                                         "chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";

bool cpuHasAesGcm() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
    const unsigned long caps = ::getauxval(AT_HWCAP);
    return (caps & HWCAP_AES) && (caps & HWCAP_PMULL);
#else
    return false;
#endif
}

template <typename T> void setOption(ssh_session session, ssh_options_e option, const T* value) {
    if (ssh_options_set(session, option, value) != SSH_OK)
        throw SshError(std::string("Cannot set up the SSH client: ") + ssh_get_error(session));
}

} // namespace

Session login(const LoginSettings& s, Address* peer) {
    Session session;
    session.session_ = ssh_new();
    if (!session) throw SshError("Cannot create an SSH client");
    ssh_session raw = session.get();

    // Before anything else: with it on, libssh would read ~/.ssh/config and /etc/ssh/ssh_config.
    int off = 0;
    setOption(raw, SSH_OPTIONS_PROCESS_CONFIG, &off);
    setOption(raw, SSH_OPTIONS_HOST, s.host.c_str());
    unsigned int port = unsigned(s.port);
    setOption(raw, SSH_OPTIONS_PORT, &port);
    setOption(raw, SSH_OPTIONS_USER, s.user.c_str());
    long seconds = long(s.timeout.count() / 1000), micros = long(s.timeout.count() % 1000 * 1000);
    setOption(raw, SSH_OPTIONS_TIMEOUT, &seconds);
    setOption(raw, SSH_OPTIONS_TIMEOUT_USEC, &micros);
    setOption(raw, SSH_OPTIONS_COMPRESSION, "no");
    if (cpuHasAesGcm()) {
        setOption(raw, SSH_OPTIONS_CIPHERS_C_S, kAesFirstCiphers);
        setOption(raw, SSH_OPTIONS_CIPHERS_S_C, kAesFirstCiphers);
    }
    setOption(raw, SSH_OPTIONS_KNOWNHOSTS, s.userKnownHosts.c_str());
    setOption(raw, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, s.systemKnownHosts.c_str());
    // The user's files win when they know the host; otherwise our own record decides. libssh also orders
    // its host-key algorithms by the file in use.
    bool usingOwnFile = ssh_session_has_known_hosts_entry(raw) != SSH_KNOWN_HOSTS_OK;
    if (usingOwnFile) setOption(raw, SSH_OPTIONS_KNOWNHOSTS, s.ownKnownHosts.c_str());

    const std::string where = s.host + ":" + std::to_string(s.port);
    try {
        session.socket_ = connectTcp(s.host, s.port, s.timeout, peer);
    } catch (const Error& e) {
        throw SshError(e.what());
    }
    socket_t socket = session.socket_.get();
    setOption(raw, SSH_OPTIONS_FD, &socket);

    if (ssh_connect(raw) != SSH_OK)
        throw SshError("SSH connection to " + where + " failed: " + ssh_get_error(raw));
    checkHostKey(raw, s, usingOwnFile);

    int rc = ssh_userauth_password(raw, nullptr, s.password.c_str());
    if (rc != SSH_AUTH_SUCCESS) {
        std::string reason = rc == SSH_AUTH_ERROR ? ssh_get_error(raw) : "password refused";
        throw SshError("Authentication of " + s.user + " at " + where + " failed: " + reason);
    }
    return session;
}

} // namespace client::forward

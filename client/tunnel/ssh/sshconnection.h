#pragma once
// One SSH connection shared by a forward and its clones, with the count of forwards that hold it. A libssh
// session is not thread-safe: after log-in one thread of its own (the session loop) owns the session and
// relays every forwarded connection over its own "direct-tcpip" channel. Other threads only hand it requests.

#include "client/tunnel/ssh/address.h"
#include "client/tunnel/ssh/loginsettings.h"
#include "client/tunnel/ssh/ssherror.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace client::forward {

class Relay;
class SessionLoop;

class SshConnection {
  public:
    SshConnection() = default;
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Logs in (blocking) and starts the session's thread. Throws SshError; the connection is then failed.
    void connect(const LoginSettings& settings);
    // Waits until connect has succeeded or failed (a clone may start while its source still connects).
    void waitReady();
    bool failed() const;
    std::string failure() const;

    // Holders: 1 at creation; acquire() for each clone, release() for each stop. The release that brings
    // the count to 0 closes the connection (never call it from the session's thread).
    int useCount() const { return useCount_.load(); }
    void acquire(); // throws client::Error when the connection is closing or closed
    void release();

    // The SSH server's socket address.
    Address peer() const;

    // Opens a "direct-tcpip" channel to host:port for the accepted local socket `fd` and starts relaying
    // between them as `relay`; blocks until the server has answered or the relay is aborted. Returns false
    // when the server refuses the channel, throws SshError when the connection cannot carry it or the relay
    // was aborted first. `fd` stays owned by the caller and must stay open until the relay has ended.
    bool openRelay(const std::shared_ptr<Relay>& relay, int fd, const std::string& host, int port,
                   const Address& originator);

  private:
    enum class State { Unconnected, Connecting, Connected, Failed, Closed };
    void close();

    mutable std::mutex mutex_;
    std::condition_variable stateChanged_;
    State state_ = State::Unconnected;
    std::string failure_;
    Address peer_;
    std::shared_ptr<SessionLoop> loop_;
    std::atomic<int> useCount_{1};
};

} // namespace client::forward

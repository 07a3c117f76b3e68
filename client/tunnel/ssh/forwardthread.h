#pragma once
// One forward: logs in to an SSH server (or shares the connection of the forward it was cloned from),
// listens on a port of 127.0.0.1 and serves until stopped or idle past its wait time.

#include "client/core/threads.h"
#include "client/tunnel/ssh/forwardserver.h"
#include "client/tunnel/ssh/idletimer.h"
#include "client/tunnel/ssh/relay.h"
#include "client/tunnel/ssh/sshconnection.h"
#include "client/tunnel/ssh/stopevent.h"
#include "client/tunnel/ssh/waittime.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace client::forward {

class ForwardThread : public std::enable_shared_from_this<ForwardThread> {
  public:
    ForwardThread(std::string server, int port, std::string username, std::string password, int localPort,
                  std::string redirectHost, int redirectPort, WaitTime waitTime);
    ~ForwardThread();
    ForwardThread(const ForwardThread&) = delete;
    ForwardThread& operator=(const ForwardThread&) = delete;

    const std::string server;
    const int port;
    const std::string username;
    const std::string password;
    const std::string redirectHost;
    const int redirectPort;
    const WaitTime waitTime;
    std::atomic<int> currentConnections{0};
    std::atomic<bool> stoppable{false};

    int localPort() const { return localPort_.load(); } // the port bound once status is 1
    int status() const { return status_.load(); }       // 0 connecting, 1 ready, 2 failed
    std::shared_ptr<SshConnection> client() const;
    std::shared_ptr<ForwardServer> fs() const;
    std::shared_ptr<IdleTimer> timer() const;
    std::shared_ptr<StopEvent> stopEvent() const { return stopEvent_; }

    // Thread operations. The thread is registered with the script host, which joins it before the process
    // ends. start() throws client::Error when called twice.
    void start();
    bool join(double timeoutSeconds = -1); // without limit when negative; false when still running
    bool isAlive() const;

    // Blocks until status has left 0; returns it.
    int waitStatus() const;

    std::pair<std::shared_ptr<ForwardThread>, int> clone(const std::string& redirectHost, int redirectPort,
                                                         std::optional<int> localPort = std::nullopt);
    // Ends the forward from any thread; never throws.
    void stop() noexcept;

    // Serves on `listener`, already listening on localPort, instead of binding localPort itself (forward
    // and clone bind a drawn port before they start the thread). Before start() only.
    void listenOn(UniqueFd listener) { listener_ = std::move(listener); }

    // Handler's bookkeeping of open relays, so that stop can end them at once.
    bool trackRelay(const std::shared_ptr<Relay>& relay); // false when the forward is stopping
    void untrackRelay(const std::shared_ptr<Relay>& relay);

  private:
    enum class RunState { Created, Starting, Serving, Failed, Ended };
    void run();
    void serve(const std::shared_ptr<SshConnection>& connection);
    void timerFnc();
    void fail();
    void releaseShare(bool keepClient);

    std::atomic<int> localPort_;
    std::atomic<int> status_{0};
    UniqueFd listener_; // a listener made by the caller, until serve or fail takes it
    std::shared_ptr<StopEvent> stopEvent_ = std::make_shared<StopEvent>();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    RunState runState_ = RunState::Created;
    bool stopRequested_ = false;
    bool serveEnded_ = false;
    std::shared_ptr<SshConnection> client_;
    bool holdsShare_ = false;
    std::shared_ptr<ForwardServer> fs_;
    std::shared_ptr<IdleTimer> timer_;     // the field: none once fired or cancelled
    std::shared_ptr<IdleTimer> idleTimer_; // kept to join it
    std::set<std::shared_ptr<Relay>> relays_;
    std::shared_ptr<script::OwnedThread> thread_;
};

} // namespace client::forward

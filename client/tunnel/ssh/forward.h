#pragma once
// SSH local port forward for connection scripts: `forward` logs in to an SSH server, listens on a port of
// 127.0.0.1 and carries every connection accepted there over that one SSH connection to a target host and
// port. A forward serves at least `waitTime` seconds and then stops once no forwarded connection is open;
// `clone` opens a further local port over the same SSH connection, which closes with its last holder.

#include "client/tunnel/ssh/forward_net.h"
#include "client/tunnel/ssh/forward_ssh.h"
#include "client/core/threads.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace client::forward {

// Seconds to serve at least, whole or fractional, with the text the log shows for them ("10", "0.5",
// "10.0").
class WaitTime {
  public:
    WaitTime(int seconds) : seconds_(seconds), text_(std::to_string(seconds)), whole_(true) {}
    WaitTime(double seconds); // written like a float: "10.0", "0.5"
    WaitTime(double seconds, std::string text, bool whole)
        : seconds_(seconds), text_(std::move(text)), whole_(whole) {}
    double seconds() const { return seconds_; }
    const std::string& text() const { return text_; }
    bool whole() const { return whole_; } // given as an integer

  private:
    double seconds_;
    std::string text_;
    bool whole_ = false;
};

// A flag that is set once and never cleared.
class StopEvent {
  public:
    void set() { set_ = true; }
    bool isSet() const { return set_; }

  private:
    std::atomic<bool> set_{false};
};

// A one-shot timer thread: runs its function once after the delay unless cancelled first.
class IdleTimer {
  public:
    IdleTimer(double seconds, std::function<void()> function);
    ~IdleTimer();
    void cancel();
    void join();

  private:
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool cancel_ = false;
    std::thread thread_;
};

// The local server of a forward: accepts on its listening socket and hands every connection to a new
// connection thread. The listening socket is closed when serving ends.
class ForwardServer {
  public:
    explicit ForwardServer(UniqueFd listener);
    ~ForwardServer();
    Address serverAddress() const { return address_; }
    // Accepts until requestShutdown(); `handle` runs on the connection's own thread.
    void serveForever(const std::function<void(UniqueFd)>& handle);
    void requestShutdown(); // any thread, also before serveForever; returns at once
    void joinConnections(); // waits for every connection thread

  private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reapFinished();

    UniqueFd listener_;
    UniqueFd wake_;
    Address address_;
    std::atomic<bool> shutdownRequested_{false};
    std::vector<Connection> connections_; // serving thread only, then joinConnections
};

class ForwardThread;

// The values every connection of one forward sees.
struct SubHandler {
    std::string chain_host;
    int chain_port = 0;
    std::shared_ptr<SshConnection> ssh_transport; // none when the forward's client never connected
    std::shared_ptr<StopEvent> event;
    ForwardThread* thread = nullptr;
};

// One accepted connection: counts it, opens a channel to the target, relays until either side ends or the
// forward stops, closes both ends and uncounts it (the last one out of a stoppable forward stops it).
class Handler {
  public:
    Handler(const SubHandler& values, UniqueFd request) : values_(values), request_(std::move(request)) {}
    void handle();
    // What the server does after handle: shut the connection down and close it, unless already closed.
    void finishRequest();

  private:
    void relay(const std::shared_ptr<Relay>& relay, const Address& peer);
    SubHandler values_;
    UniqueFd request_;
};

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

    // A drawn port that turns out to be taken is drawn again (forward and clone draw when given none).
    void redrawTakenPort(bool redraw) { redrawTakenPort_ = redraw; }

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
    bool redrawTakenPort_ = false;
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

// A port from 40000 to 49999.
int drawLocalPort();

// Makes and starts a forward and waits until it has connected (status 1) or failed (status 2). Returns the
// thread and the local port it listens on.
std::pair<std::shared_ptr<ForwardThread>, int>
forward(const std::string& server, int port, const std::string& username, const std::string& password,
        const std::string& redirectHost, int redirectPort, std::optional<int> localPort = std::nullopt,
        WaitTime waitTime = 10);

} // namespace client::forward

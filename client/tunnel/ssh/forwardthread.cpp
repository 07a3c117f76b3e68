/*
 * Runs one SSH port forward on its own thread. run either logs in with a new SshConnection or
 * waits on one shared by the forward it was cloned from. serve then binds, or takes over, a
 * loopback listener and hands each accepted socket to a Handler. mutex_ guards the run state,
 * status, client, server, timer and open relays that the threads share, and changed_ wakes
 * waitStatus and stop when status_ or serveEnded_ changes. status_ moves from 0 to 1 once serving
 * is set up or skipped after a stop, or to 2 on any failure, and stop, fail and the end of serve
 * each give up this forward's share of the connection through releaseShare.
 */
#include "client/tunnel/ssh/forwardthread.h"

#include "client/core/log.h"
#include "client/tunnel/ssh/forward.h"
#include "client/tunnel/ssh/handler.h"
#include "client/tunnel/ssh/listenloopback.h"
#include "client/tunnel/ssh/loginsettings.h"
#include "client/tunnel/ssh/ssherror.h"

#include <csignal>

namespace client::forward {

namespace {

// Writing to a socket whose peer has closed would otherwise raise SIGPIPE and end the process;
// call_once sets this disposition a single time however many forwards start.
void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace

ForwardThread::ForwardThread(std::string server_, int port_, std::string username_, std::string password_,
                             int localPort, std::string redirectHost_, int redirectPort_, WaitTime waitTime_)
    : server(std::move(server_)), port(port_), username(std::move(username_)), password(std::move(password_)),
      redirectHost(std::move(redirectHost_)), redirectPort(redirectPort_), waitTime(std::move(waitTime_)),
      localPort_(localPort) {}

ForwardThread::~ForwardThread() = default;

// Each accessor copies the pointer under mutex_, so the caller keeps the object alive even after
// stop or releaseShare resets the field.
std::shared_ptr<SshConnection> ForwardThread::client() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_;
}

std::shared_ptr<ForwardServer> ForwardThread::fs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fs_;
}

std::shared_ptr<IdleTimer> ForwardThread::timer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timer_;
}

// Created becomes Starting under the lock before any thread exists, so a second call throws and
// stop can tell a forward that is still connecting. The thread captures shared_from_this, which
// keeps the forward alive until run returns and requires it to be owned by a shared_ptr already.
void ForwardThread::start() {
    ignoreSigpipe();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (runState_ != RunState::Created) throw Error("threads can only be started once");
        runState_ = RunState::Starting;
    }
    // The counter only makes thread names distinct, as in ForwardThread-1, ForwardThread-2.
    static std::atomic<int> counter{0};
    auto thread = script::startThread("ForwardThread-" + std::to_string(++counter),
                                      [self = shared_from_this()] { self->run(); });
    // thread_ is set only after startThread returns, so isAlive can report false while run is
    // already running.
    std::lock_guard<std::mutex> lock(mutex_);
    thread_ = std::move(thread);
}

// The thread pointer is copied so the wait happens outside mutex_, which run and stop need; a
// forward never started has no thread and counts as joined.
bool ForwardThread::join(double timeoutSeconds) {
    std::shared_ptr<script::OwnedThread> thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = thread_;
    }
    return !thread || thread->join(timeoutSeconds);
}

bool ForwardThread::isAlive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_ && thread_->running();
}

// serve sets 1 and fail sets 2, so this never returns 0; on a forward that was never started it
// waits without end.
int ForwardThread::waitStatus() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return status_ != 0; });
    return status_;
}

// A client_ present before run means a clone: clone already acquired the connection, and the
// thread only waits for the owner's log-in. Otherwise the new connection is published in client_
// with holdsShare_ before connect, so clones made during the log-in can share it.
void ForwardThread::run() {
    std::shared_ptr<SshConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = client_;
    }
    try {
        if (!connection) {
            connection = std::make_shared<SshConnection>();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = connection;
                holdsShare_ = true;
            }
            LoginSettings settings = defaultLoginSettings();
            settings.host = server;
            settings.port = port;
            settings.user = username;
            settings.password = password;
            logger().debug("Connecting to ssh host %s:%d ...", server, port);
            connection->connect(settings);
        } else {
            connection->waitReady();
            if (connection->failed())
                throw SshError("The shared SSH connection failed: " + connection->failure());
        }
    } catch (const std::exception&) {
        // Any exception from either branch, including a shared connection that failed, ends the
        // thread through fail with status 2.
        logger().exception("Exception connecting: ");
        fail();
        return;
    }
    serve(connection);
}

void ForwardThread::serve(const std::shared_ptr<SshConnection>& connection) {
    std::shared_ptr<ForwardServer> server;
    try {
        UniqueFd listener;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listener = std::move(listener_);
        }
        // A listener handed in through listenOn is used as is; otherwise localPort_ is bound here,
        // and a bind error fails the forward just as a log-in error does.
        server = std::make_shared<ForwardServer>(listener ? std::move(listener) : listenLoopback(localPort_));
    } catch (const std::exception&) {
        logger().exception("Exception listening: ");
        fail();
        return;
    }

    // Every handler copies these values, including the raw this pointer, so the forward must
    // outlive its handlers; serve joins their connections before it returns.
    SubHandler values{redirectHost, redirectPort, connection, stopEvent_, this};
    logger().debug("Wait Time: " + waitTime.text());
    bool serving = false;
    // Both branches run under one lock. A stop that arrived while connecting or binding skips the
    // serving setup, but status still becomes 1 so waitStatus returns.
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopRequested_) {
            // No thread for the timer: fail here rather than leave forward() waiting on status 0.
            idleTimer_ = std::make_shared<IdleTimer>(waitTime.seconds(), [this] { timerFnc(); });
            timer_ = idleTimer_;
            fs_ = server;
            runState_ = RunState::Serving;
            serving = true;
        }
        status_ = 1;
        changed_.notify_all();
    } catch (const std::exception&) {
        logger().exception("Exception listening: ");
        fail();
        return;
    }
    if (serving) {
        try {
            // serveForever runs until stop calls requestShutdown. finishRequest closes each socket
            // even when handle threw.
            server->serveForever([values](UniqueFd request) {
                Handler handler(values, std::move(request));
                try {
                    handler.handle();
                } catch (...) {
                    // Already logged where it matters; the connection is closed below either way.
                }
                handler.finishRequest();
            });
        } catch (const std::exception&) {
            logger().exception("Exception serving");
        }
    }
    {
        // serveEnded_ is set before the connections are joined, so a handler or timer thread that
        // is blocked in stop is woken rather than waited on.
        std::lock_guard<std::mutex> lock(mutex_);
        serveEnded_ = true;
        runState_ = RunState::Ended;
        changed_.notify_all();
    }
    // Dropping client_ here makes clone refuse to share the connection of an ended forward.
    releaseShare(false);
    server->joinConnections();
    // idleTimer_ still holds the timer after timer_ has been reset by firing or by stop, so its
    // thread can be joined here.
    if (idleTimer_) idleTimer_->join();
}

// Runs on the timer's thread after waitTime. From then on the forward is stoppable: it stops now
// if no connection is open, or later when the handler of the last connection calls stop.
void ForwardThread::timerFnc() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer_.reset();
    }
    logger().debug("Timer fnc: " + std::to_string(currentConnections.load()));
    stoppable = true;
    if (currentConnections <= 0) stop();
}

// The stop event is set and every tracked relay aborted first, so open tunnels end and new
// handlers refuse to track. Once the forward is serving, stop asks the server to shut down and
// waits for serveEnded_. Errors, including the throw for a forward with no local server, are only
// logged.
void ForwardThread::stop() noexcept {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timer_) {
            timer_->cancel();
            timer_.reset();
        }
        stopEvent_->set();
        for (auto& relay : relays_)
            relay->abort();
        if (runState_ == RunState::Created || runState_ == RunState::Failed)
            throw Error("The forward has no local server");
        stopRequested_ = true;
        // Still connecting or binding: run sees the request before it serves and gives up the share itself.
        if (runState_ == RunState::Starting) return;
        if (fs_) fs_->requestShutdown();
        // Waiting on the unique_lock releases mutex_, so serve can take it to set serveEnded_.
        changed_.wait(lock, [&] { return serveEnded_; });
        lock.unlock();
        // serve also calls releaseShare; holdsShare_ lets only the first call release.
        releaseShare(false);
    } catch (...) {
        try {
            logger().exception("Exception stopping");
        } catch (...) {
        }
    }
}

// Drops any unused listener so its port closes, marks the forward failed and wakes waitStatus with
// status 2.
void ForwardThread::fail() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_.reset();
        runState_ = RunState::Failed;
        status_ = 2;
        changed_.notify_all();
    }
    // A clone of this forward still sees the failed client and fails as well.
    releaseShare(true);
}

// holdsShare_ is cleared under the lock, so the share is released at most once, and release runs
// outside it. keepClient false also forgets client_.
void ForwardThread::releaseShare(bool keepClient) {
    std::shared_ptr<SshConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = client_;
        if (!keepClient) client_.reset();
        if (!holdsShare_) return;
        holdsShare_ = false;
    }
    connection->release();
}

// A relay is refused once the stop event is set, and stop sets it under the same lock. A handler
// that starts during stop therefore aborts its own relay instead of slipping past stop's abort
// loop.
bool ForwardThread::trackRelay(const std::shared_ptr<Relay>& relay) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopEvent_->isSet()) return false;
    relays_.insert(relay);
    return true;
}

void ForwardThread::untrackRelay(const std::shared_ptr<Relay>& relay) {
    std::lock_guard<std::mutex> lock(mutex_);
    relays_.erase(relay);
}

// The lock is held while client_ is acquired and copied, so both act on the same connection. The
// clone is then started, and the call blocks until the clone reports 1 or 2.
std::pair<std::shared_ptr<ForwardThread>, int>
ForwardThread::clone(const std::string& redirectHost_, int redirectPort_, std::optional<int> localPort) {
    // An explicit localPort such as 8080 makes chosen 8080 and leaves the binding to the clone's
    // thread; without one, chosen starts at 0 and listenOnDrawnPort binds a listener here.
    int chosen = localPort ? *localPort : 0;
    UniqueFd listener = localPort ? UniqueFd() : listenOnDrawnPort(chosen);
    auto thread = std::make_shared<ForwardThread>(server, port, username, password, chosen, redirectHost_,
                                                  redirectPort_, waitTime);
    thread->listenOn(std::move(listener));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!client_)
            throw Error("The forward has been stopped: its SSH connection cannot be shared any more");
        // A failed connection is handed on without a share: the clone fails on it.
        bool share = !client_->failed();
        if (share) client_->acquire();
        thread->client_ = client_;
        thread->holdsShare_ = share;
    }
    thread->start();
    thread->waitStatus();
    return {thread, thread->localPort()};
}

} // namespace client::forward

#include "client/tunnel/ssh/forward.h"

#include "client/core/log.h"
#include "client/core/textforms.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <random>
#include <system_error>

namespace client::forward {

namespace {

constexpr int kPortDraws = 10; // attempts for a drawn port that is taken

// The error as the log's "%s" of a caught error shows it: its kind and its message.
std::string errorRepr(const std::exception& e) {
    const char* kind = dynamic_cast<const SshError*>(&e) ? "SshError" : "Error";
    return std::string(kind) + "(" + text::pythonRepr(e.what()) + ")";
}

UniqueFd bindLocalPort(int& port, bool redraw) {
    for (int attempt = 1;; ++attempt) {
        try {
            return listenLoopback(port);
        } catch (const PortInUse&) {
            if (!redraw || attempt >= kPortDraws) throw;
            port = drawLocalPort();
        }
    }
}

void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace

// ---- WaitTime -------------------------------------------------------------------------------------

WaitTime::WaitTime(double seconds) : seconds_(seconds), whole_(false) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    text_.assign(buffer, result.ptr);
    if (text_.find_first_of(".eni") == std::string::npos) text_ += ".0";
}

// ---- IdleTimer ------------------------------------------------------------------------------------

IdleTimer::IdleTimer(double seconds, std::function<void()> function) {
    auto delay = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    thread_ = std::thread([this, delay, function = std::move(function)] {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cancelled_.wait_for(lock, delay, [&] { return cancel_; })) return;
        }
        function();
    });
}

IdleTimer::~IdleTimer() {
    cancel();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void IdleTimer::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_ = true;
    cancelled_.notify_all();
}

void IdleTimer::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// ---- ForwardServer --------------------------------------------------------------------------------

ForwardServer::ForwardServer(UniqueFd listener) : listener_(std::move(listener)), wake_(makeWakeFd()) {
    ::fcntl(listener_.get(), F_SETFL, ::fcntl(listener_.get(), F_GETFL) | O_NONBLOCK);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    address_ = {"127.0.0.1", ntohs(addr.sin_port), false};
}

ForwardServer::~ForwardServer() {
    requestShutdown();
    joinConnections();
}

void ForwardServer::serveForever(const std::function<void(UniqueFd)>& handle) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (!shutdownRequested_) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (shutdownRequested_) break;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors or memory: let a little time pass instead of spinning on the backlog.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        int one = 1;
        ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        reapFinished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto fd = std::make_shared<UniqueFd>(std::move(connection));
        try {
            connections_.push_back({std::thread([handle, fd, finished] {
                                        handle(std::move(*fd));
                                        *finished = true;
                                    }),
                                    finished});
        } catch (const std::system_error&) {
            // No thread to be had: this connection is closed unserved, the next one may fare better.
        }
    }
    listener_.reset();
}

void ForwardServer::requestShutdown() {
    shutdownRequested_ = true;
    signalWakeFd(wake_.get());
}

void ForwardServer::reapFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (*it->finished) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void ForwardServer::joinConnections() {
    for (auto& connection : connections_)
        if (connection.thread.joinable()) connection.thread.join();
    connections_.clear();
}

// ---- Handler --------------------------------------------------------------------------------------

void Handler::handle() {
    ForwardThread& thread = *values_.thread;
    const std::string& host = values_.chain_host;
    const int port = values_.chain_port;
    ++thread.currentConnections;

    // Tracked from before the open: a stop gives up a channel that the server has not answered yet.
    auto tracked = std::make_shared<Relay>();
    if (!thread.trackRelay(tracked)) tracked->abort();
    bool opened = false;
    Address peer;
    try {
        peer = peerAddress(request_.get());
        if (!values_.ssh_transport) throw SshError("The forward has no SSH connection");
        opened = values_.ssh_transport->openRelay(tracked, request_.get(), host, port, peer);
        if (!opened) logger().error("Incoming request to %s:%d was rejected by the SSH server.", host, port);
    } catch (const std::exception& e) {
        logger().exception("Incoming request to %s:%d failed: %s", host, port, errorRepr(e));
    }

    std::exception_ptr error;
    if (opened) {
        try {
            relay(tracked, peer);
        } catch (...) {
            error = std::current_exception();
        }
    }
    thread.untrackRelay(tracked);

    --thread.currentConnections;
    if (thread.stoppable && thread.currentConnections == 0) thread.stop();
    if (error) std::rethrow_exception(error);
}

void Handler::relay(const std::shared_ptr<Relay>& relay, const Address& peer) {
    // The session's thread uses the socket until the relay has ended: close nothing before that.
    struct EndRelay {
        const std::shared_ptr<Relay>& relay;
        ~EndRelay() {
            relay->abort();
            relay->waitEnded();
        }
    } endRelay{relay};

    logger().debug("Connected!  Tunnel open %s -> %s -> %s", addressRepr(peerAddress(request_.get())),
                   addressRepr(values_.ssh_transport->peer()),
                   "(" + text::pythonRepr(values_.chain_host) + ", " + std::to_string(values_.chain_port) +
                       ")");
    relay->waitEnded();

    // A connection reset by the local client has no address any more: no line then. One that ended in
    // order may already be fully closed by the kernel (both sides sent their FIN), so the address comes
    // from the accept.
    if (relay->localFailed()) return;
    request_.reset();
    logger().debug("Tunnel closed from %s", addressRepr(peer));
}

void Handler::finishRequest() {
    if (!request_) return;
    ::shutdown(request_.get(), SHUT_WR);
    request_.reset();
}

// ---- ForwardThread --------------------------------------------------------------------------------

ForwardThread::ForwardThread(std::string server_, int port_, std::string username_, std::string password_,
                             int localPort, std::string redirectHost_, int redirectPort_, WaitTime waitTime_)
    : server(std::move(server_)), port(port_), username(std::move(username_)), password(std::move(password_)),
      redirectHost(std::move(redirectHost_)), redirectPort(redirectPort_), waitTime(std::move(waitTime_)),
      localPort_(localPort) {}

ForwardThread::~ForwardThread() = default;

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

void ForwardThread::start() {
    ignoreSigpipe();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (runState_ != RunState::Created) throw Error("threads can only be started once");
        runState_ = RunState::Starting;
    }
    static std::atomic<int> counter{0};
    auto thread = script::startThread("ForwardThread-" + std::to_string(++counter),
                                      [self = shared_from_this()] { self->run(); });
    std::lock_guard<std::mutex> lock(mutex_);
    thread_ = std::move(thread);
}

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

int ForwardThread::waitStatus() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return status_ != 0; });
    return status_;
}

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
        logger().exception("Exception connecting: ");
        fail();
        return;
    }
    serve(connection);
}

void ForwardThread::serve(const std::shared_ptr<SshConnection>& connection) {
    std::shared_ptr<ForwardServer> server;
    try {
        int bound = localPort_;
        server = std::make_shared<ForwardServer>(bindLocalPort(bound, redrawTakenPort_));
        localPort_ = bound;
    } catch (const std::exception&) {
        logger().exception("Exception listening: ");
        fail();
        return;
    }

    SubHandler values{redirectHost, redirectPort, connection, stopEvent_, this};
    logger().debug("Wait Time: " + waitTime.text());
    bool serving = false;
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
        std::lock_guard<std::mutex> lock(mutex_);
        serveEnded_ = true;
        runState_ = RunState::Ended;
        changed_.notify_all();
    }
    releaseShare(false);
    server->joinConnections();
    if (idleTimer_) idleTimer_->join();
}

void ForwardThread::timerFnc() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer_.reset();
    }
    logger().debug("Timer fnc: " + std::to_string(currentConnections.load()));
    stoppable = true;
    if (currentConnections <= 0) stop();
}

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
        changed_.wait(lock, [&] { return serveEnded_; });
        lock.unlock();
        releaseShare(false);
    } catch (...) {
        try {
            logger().exception("Exception stopping");
        } catch (...) {
        }
    }
}

void ForwardThread::fail() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runState_ = RunState::Failed;
        status_ = 2;
        changed_.notify_all();
    }
    // A clone of this forward still sees the failed client and fails as well.
    releaseShare(true);
}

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

std::pair<std::shared_ptr<ForwardThread>, int>
ForwardThread::clone(const std::string& redirectHost_, int redirectPort_, std::optional<int> localPort) {
    int chosen = localPort ? *localPort : drawLocalPort();
    auto thread = std::make_shared<ForwardThread>(server, port, username, password, chosen, redirectHost_,
                                                  redirectPort_, waitTime);
    thread->redrawTakenPort(!localPort);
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

int drawLocalPort() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(40000, 49999)(generator);
}

std::pair<std::shared_ptr<ForwardThread>, int>
forward(const std::string& server, int port, const std::string& username, const std::string& password,
        const std::string& redirectHost, int redirectPort, std::optional<int> localPort, WaitTime waitTime) {
    int chosen = localPort ? *localPort : drawLocalPort();
    logger().debug("Connecting to " + server + ":" + std::to_string(port) + " using " + username +
                   "/***** redirecting to " + redirectHost + ":" + std::to_string(redirectPort) +
                   ", listening on 127.0.0.1:" + std::to_string(chosen));
    auto thread = std::make_shared<ForwardThread>(server, port, username, password, chosen, redirectHost,
                                                  redirectPort, std::move(waitTime));
    thread->redrawTakenPort(!localPort);
    thread->start();
    thread->waitStatus();
    return {thread, thread->localPort()};
}

} // namespace client::forward

/*
 * Runs one tunnel's TCP listener on its own thread. start() launches run(), which binds and
 * listens, then accepts connections one at a time and hands each to the relay class that
 * onConnect() returns. The descriptor, port, URL and thread flags are kept under one mutex.
 * close() may come from any thread; while the listener thread is inside bind or accept it only
 * shuts the socket down, and the SocketUse guard closes the descriptor. The status moves from
 * STATUS_INIT to STATUS_LISTENING and ends at STATUS_CLOSE or STATUS_ERROR, which stops the loop.
 */
#include "client/tunnel/ws/socketthread.h"

#include "client/core/error.h"
#include "client/core/log.h"
#include "client/tunnel/ws/wstunnel_detail.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace client::wstunnel {

namespace {

constexpr long long PORT_FIRST = 1024, PORT_LAST = 49150;

// Thrown by acceptOne when poll times out; run() turns it into STATUS_CLOSE.
class AcceptTimeout : public std::exception {};

std::system_error socketError(int number) {
    return std::system_error(number, std::generic_category());
}

// Carries getaddrinfo codes, which are not errno values, in a std::system_error whose message
// comes from gai_strerror.
class ResolverCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "getaddrinfo"; }
    std::string message(int value) const override { return ::gai_strerror(value); }
};

long long randomPort() {
    static std::mutex mutex;
    // One generator serves every listener; the mutex serialises draws from it.
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return std::uniform_int_distribution<long long>(PORT_FIRST, PORT_LAST)(generator);
}

in_addr ipv4Address(const std::string& ip) {
    in_addr address{};
    // A dotted IPv4 literal is used without a lookup; any other text is resolved, IPv4 only, and
    // the first result is taken.
    if (::inet_pton(AF_INET, ip.c_str(), &address) == 1) return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(ip.c_str(), nullptr, &hints, &found)) {
        static const ResolverCategory category;
        throw std::system_error(rc, category);
    }
    // The hints ask for AF_INET only, so ai_addr points to a sockaddr_in.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

} // namespace

SocketThread::SocketThread(std::string ip, std::optional<long long> port, Timeout timeout)
    : Status(STATUS_INIT), ip_(std::move(ip)), timeout_(timeout), port_(port) {}

SocketThread::~SocketThread() {
    if (fd_ >= 0) ::close(fd_);
}

void SocketThread::start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) throw Error("threads can only be started once");
        started_ = true;
    }
    // The thread's lambda holds this shared pointer, so the object outlives the thread even after
    // every other owner lets go.
    auto self = shared_from_this();
    try {
        detail::startTunnelThread([self] {
            self->run();
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                // finished_ is set under the lock and notified after it is released, so a join()
                // waiting on it cannot miss the change.
                self->finished_ = true;
            }
            self->finishedChanged_.notify_all();
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        // When the thread cannot be launched, started_ is reset so that start() may be tried
        // again.
        started_ = false;
        throw;
    }
}

void SocketThread::join() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) throw Error("cannot join thread before it is started");
    finishedChanged_.wait(lock, [&] { return finished_; });
}

bool SocketThread::join(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) throw Error("cannot join thread before it is started");
    // The predicate's value is returned, so false means the limit passed while finished_ was still
    // false.
    return finishedChanged_.wait_for(lock, limit, [&] { return finished_; });
}

bool SocketThread::isAlive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_ && !finished_;
}

long long SocketThread::port() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A missing port, or one below 1024, is replaced by a random one and stored: a stored 80
    // becomes, say, 30000, and every later read returns 30000.
    if (!port_ || *port_ < PORT_FIRST) port_ = randomPort();
    return *port_;
}

void SocketThread::setPort(std::optional<long long> port) {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
}

std::optional<long long> SocketThread::storedPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

int SocketThread::socket() {
    std::lock_guard<std::mutex> lock(mutex_);
    return socketLocked();
}

std::optional<int> SocketThread::storedSocket() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return std::nullopt;
    return fd_;
}

int SocketThread::socketLocked() {
    // Once close() has run the socket is never made again; callers get EBADF instead.
    if (socketClosed_) throw socketError(EBADF);
    if (fd_ >= 0) return fd_;
    const auto& seconds = timeout_.seconds();
    // A negative or NaN timeout is rejected before any descriptor is made; an absent timeout means
    // waiting for ever.
    if (seconds && (*seconds < 0 || std::isnan(*seconds))) throw Error("Timeout value out of range");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw socketError(errno);
    int one = 1;
    // SO_REUSEADDR lets the listener bind a port that earlier connections still hold in TIME_WAIT;
    // on failure the new descriptor is closed so that none leaks.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        int error = errno;
        ::close(fd);
        throw socketError(error);
    }
    fd_ = fd;
    return fd_;
}

void SocketThread::setUrl(std::optional<std::string> url) {
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = std::move(url);
}

bool SocketThread::closeRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return socketClosed_;
}

std::optional<std::string> SocketThread::url() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
}

namespace {
// Marks the listening socket as in use by the listener thread: a close() meanwhile only shuts it down (which
// wakes a waiting accept), and the descriptor is released here, by its last user.
class SocketUse {
  public:
    SocketUse(std::mutex& mutex, bool& inUse, bool& closed, int& fd)
        : mutex_(mutex), inUse_(inUse), closed_(closed), fd_(fd) {}
    // Runs on every exit, including a throw from bind, listen, poll or accept; if close() came
    // meanwhile it only shut the socket down, so the descriptor is closed here.
    ~SocketUse() {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ = false;
        if (closed_ && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    std::mutex& mutex_;
    bool& inUse_;
    bool& closed_;
    int& fd_;
};
} // namespace

void SocketThread::bindAndListen() {
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = socketLocked();
        // The socket is marked in use in the same locked step that fetched fd, so from here on a
        // close() shuts down instead of closing a descriptor this thread still uses.
        socketInUse_ = true;
    }
    SocketUse use(mutex_, socketInUse_, socketClosed_, fd_);
    long long port = this->port();
    if (port > 65535) throw socketError(EINVAL); // the port field has 16 bits
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A failed lookup throws std::system_error, which run() handles like any other socket error.
    address.sin_addr = ipv4Address(ip_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) throw socketError(errno);
    // A deep backlog: a remote-desktop program may open many connections at once.
    if (::listen(fd, SOMAXCONN) < 0) throw socketError(errno);
}

void SocketThread::acceptOne() {
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = socketLocked();
        socketInUse_ = true;
    }
    int accepted = -1;
    sockaddr_in peer{};
    {
        SocketUse use(mutex_, socketInUse_, socketClosed_, fd_);
        const auto& seconds = timeout_.seconds();
        // The wait is turned into milliseconds, rounded up and capped at INT_MAX for poll, and is
        // -1 (for ever) when absent: 0.0015 s gives ceil(1.5) = 2 ms.
        int waitMs = seconds ? static_cast<int>(std::min(std::ceil(*seconds * 1000.0), 2147483647.0)) : -1;
        pollfd wait{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, waitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) throw socketError(errno);
        // No descriptor became ready, so the time-out passed without a connection.
        if (ready == 0) throw AcceptTimeout();
        socklen_t length = sizeof peer;
        accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (accepted < 0) throw socketError(errno);
    }
    char peerIp[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, peerIp, sizeof peerIp);
    logger().debug("Accept connection from %s:%s", std::string(peerIp), int(ntohs(peer.sin_port)));
    int one = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const RelayClass* relayClass = onConnect();
    // With no relay class set, the connection is closed at once and the listener goes on
    // accepting.
    if (!relayClass) {
        ::close(accepted);
        return;
    }
    // make() takes ownership of `accepted`, even when it throws; start() launches the relay, which
    // keeps itself alive after this call.
    relayClass->make(accepted, url())->start();
}

void SocketThread::run() {
    while (true) {
        try {
            // Binds only while not listening: on the first pass, or after an address-in-use error
            // left the status at STATUS_INIT.
            if (!isStatus(STATUS_LISTENING)) {
                bindAndListen();
                // A close() while binding is final: the listener never listens after it.
                if (closeRequested() || !changeStatus(STATUS_INIT, STATUS_LISTENING)) break;
                logger().info("Listen socket: %s:%s, TTL: %s", ip_, port(), timeout_.text());
            }
            acceptOne();
        } catch (const AcceptTimeout&) {
            setStatus(STATUS_CLOSE);
        } catch (const std::system_error& e) {
            if (closeRequested()) break; // closed under the bind or the wait: no failure
            // The port is forgotten, so the next pass binds again to a newly drawn random port.
            if (e.code() == std::errc::address_in_use) {
                logger().warn("Socket %s:%s already in use", ip_, port());
                setPort(std::nullopt);
            } else {
                setStatus(STATUS_ERROR);
                logger().exception("Socket error: [%s] %s", e.code().value(), e.code().message());
            }
        } catch (const std::exception& e) {
            // Anything else ends the listener too, never leaving it in STATUS_INIT or STATUS_LISTENING.
            setStatus(STATUS_ERROR);
            logger().exception("Listener error: %s", e.what());
        }
        // STATUS_CLOSE, set by a time-out or by close(), and STATUS_ERROR end the loop; otherwise
        // it accepts again.
        if (isStatus(STATUS_CLOSE) || isStatus(STATUS_ERROR)) break;
    }
    // The listener closes its own socket whenever the loop ends.
    close();
}

void SocketThread::close() {
    logger().debug("Close socket %s:%s", ip_, port());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        socketClosed_ = true;
        if (fd_ >= 0) {
            // The listener thread is inside bind or accept: shutdown wakes a pending poll or
            // accept, and SocketUse closes the descriptor when that thread leaves.
            if (socketInUse_) {
                ::shutdown(fd_, SHUT_RDWR);
            } else {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    // setStatus rather than changeStatus: a close replaces any status, STATUS_ERROR included.
    setStatus(STATUS_CLOSE);
}

} // namespace client::wstunnel

/*
 * Runs the accept loop of a forward's local listener. serveForever polls the listener and a wake
 * eventfd, and starts one thread for each accepted connection, joining finished threads before
 * each new start. requestShutdown sets a flag and then signals the eventfd, so a poll that is
 * blocked returns. The destructor requests shutdown and then joins the remaining connection
 * threads, so it waits until their handlers return.
 */
#include "client/tunnel/ssh/forwardserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace client::forward {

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
        // Poll waits with no time-out, so only a connection or the wake descriptor ends the wait;
        // EINTR just goes round the loop again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        // Checked again after waking, so a shutdown request wins over a pending connection.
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
        // Threads whose handler has returned are joined before another is added, so connections_
        // does not grow with each connection served.
        reapFinished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // If std::thread throws, the lambda holding the last shared owner is destroyed, and the
        // accepted connection is closed.
        auto fd = std::make_shared<UniqueFd>(std::move(connection));
        try {
            // `finished` is set only after handle returns, and reapFinished joins only threads
            // flagged this way, so that join never waits on a running handler.
            connections_.push_back({std::thread([handle, fd, finished] {
                                        handle(std::move(*fd));
                                        *finished = true;
                                    }),
                                    finished});
        } catch (const std::system_error&) {
            // No thread to be had: this connection is closed unserved, the next one may fare better.
        }
    }
    // Closed when the loop ends, so new connections are refused while the running ones carry on.
    listener_.reset();
}

void ForwardServer::requestShutdown() {
    // The flag is set before the signal, so the loop sees it as soon as poll returns.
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
    // Blocks until each handler returns, with no time limit, so a forwarded connection that is
    // still open keeps the caller waiting.
    for (auto& connection : connections_)
        if (connection.thread.joinable()) connection.thread.join();
    connections_.clear();
}

} // namespace client::forward

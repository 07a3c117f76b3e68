#include "client/tunnel/ssh/sessionloop.h"

#include <libssh/callbacks.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

namespace client::forward {

namespace {
constexpr size_t kChunk = 1 << 20;        // largest local read or channel drain per pass
constexpr size_t kDownCapacity = 1 << 20; // bytes kept for a slow local reader before the window closes
constexpr int kLibsshReadSize = 4096;     // libssh reads at most this much per poll round
constexpr int kMaxPumpRounds = 256;
constexpr int kClosingRetryMs = 50;
constexpr const char* kAbortedWhileOpening = "The forward stopped while the channel was opening";

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
} // namespace

// One forwarded connection inside the session's thread.
struct SessionLoop::Tunnel {
    std::shared_ptr<Relay> relay;
    int fd = -1; // the accepted socket; owned by the accepting thread
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    SessionLoop* loop = nullptr;
    std::string host, originHost;
    int port = 0, originPort = 0;

    bool opening = true;
    bool abandoned = false; // aborted while opening: the relay has been settled, the channel waits for
                            // the server's answer to be closed or freed
    std::vector<char> down; // received from the channel, not yet taken by the local socket
    size_t downStart = 0;
    std::vector<char> up; // read from the local socket, not yet taken by the channel
    bool held = true;     // libssh may keep channel data that we have not taken
    bool draining = false;
    bool localEof = false, eofSent = false, remoteEof = false, remoteClosed = false, localShut = false;
    bool failed = false, localFailed = false, aborted = false, done = false;

    size_t downPending() const { return down.size() - downStart; }
    bool drained() const { return downPending() == 0 && !held; }
};

SessionLoop::SessionLoop(Session session) : session_(std::move(session)), wake_(makeWakeFd()) {}

SessionLoop::~SessionLoop() {
    shutdown();
    if (thread_.joinable()) thread_.detach(); // the last reference went with the thread itself
}

namespace {
int onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* user) {
    auto& t = *static_cast<SessionLoop::Tunnel*>(user);
    if (isStderr || t.done) return int(len);
    return t.loop->deliver(t, static_cast<const char*>(data), len);
}
void onChannelEof(ssh_session, ssh_channel, void* user) {
    static_cast<SessionLoop::Tunnel*>(user)->remoteEof = true;
}
void onChannelClose(ssh_session, ssh_channel, void* user) {
    auto& t = *static_cast<SessionLoop::Tunnel*>(user);
    t.remoteEof = true;
    t.remoteClosed = true;
}
} // namespace

// Channel data from libssh (possibly re-entered from any libssh call of this thread) is gathered in the
// tunnel's buffer up to its capacity and leaves in one send once the session's pending input has been
// taken: one send and one wake-up of the local program per pass rather than per SSH packet. What is not
// taken stays with libssh, which then keeps its window closed: that is the back-pressure.
int SessionLoop::deliver(Tunnel& t, const char* data, uint32_t len) {
    if (t.draining) return 0; // a drain of this channel is in progress; keep the order
    size_t keep = std::min<size_t>(kDownCapacity - std::min(kDownCapacity, t.downPending()), len);
    if (keep > 0) {
        if (t.downStart > 0) {
            t.down.erase(t.down.begin(), t.down.begin() + long(t.downStart));
            t.downStart = 0;
        }
        t.down.insert(t.down.end(), data, data + keep);
    }
    t.held = keep < len;
    return int(keep);
}

void SessionLoop::run() {
    ssh_session s = session_.get();
    ReadAhead::routeLibssh();
    readAhead_.emplace(ssh_get_fd(s));
    ssh_set_blocking(s, 0);
    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_session(event_, s) != SSH_OK) {
        lost_ = true;
        lostReason_ = "Cannot poll the SSH connection";
    }
    scratch_.resize(kChunk);
    std::string reason = "The SSH connection is closed";
    std::vector<pollfd> fds;
    std::vector<Tunnel*> polled;
    while (!lost_) {
        if (!takeRequests()) break;
        progressOpens();
        progressClosings();
        // After the requests (an abort) and before the wait: every state change of the last pass counts.
        for (auto& t : tunnels_)
            if (!t->opening) advance(*t);
        tunnels_.erase(std::remove_if(tunnels_.begin(), tunnels_.end(), [](auto& t) { return t->done; }),
                       tunnels_.end());
        if (lost_) break;

        fds.clear();
        polled.clear();
        fds.push_back({wake_.get(), POLLIN, 0});
        short sessionEvents = POLLIN;
        if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) sessionEvents |= POLLOUT;
        fds.push_back({ssh_get_fd(s), sessionEvents, 0});
        const size_t count = tunnels_.size();
        for (size_t i = 0; i < count; ++i) {
            Tunnel& t = *tunnels_[(i + rotation_) % count];
            if (t.opening) continue;
            short events = 0;
            if (readable(t)) events |= POLLIN;
            if (t.downPending() > 0 || t.held) events |= POLLOUT;
            fds.push_back({t.fd, events, 0});
            polled.push_back(&t);
        }
        rotation_ = count ? (rotation_ + 1) % count : 0;

        // Bytes read ahead for libssh make the session readable without a wait.
        const bool readAhead = readAhead_->pending() > 0;
        int timeout = readAhead ? 0 : closing_.empty() ? -1 : kClosingRetryMs;
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0) {
            if (errno == EINTR) continue;
            lost_ = true;
            lostReason_ = "Cannot poll the SSH connection";
            break;
        }
        if (readAhead) fds[1].revents |= POLLIN;
        if (fds[0].revents) clearWakeFd(wake_.get());
        if (fds[1].revents) {
            pump();
            // What the pass delivered leaves now, without waiting for the next poll.
            for (Tunnel* t : polled)
                if (t->downPending() > 0 && !t->failed && !t->done) flushDown(*t);
        }
        if (lost_) break;
        for (size_t i = 0; i < polled.size(); ++i)
            if (fds[i + 2].revents) service(*polled[i], fds[i + 2].revents);
    }
    if (lost_) reason = "The SSH connection was lost: " + lostReason_;
    finish(reason);
}

bool SessionLoop::takeRequests() {
    std::vector<Request> requests;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests.swap(requests_);
    }
    bool keepRunning = true;
    for (auto& request : requests) {
        switch (request.kind) {
        case Request::Open:
            if (keepRunning)
                startOpen(request);
            else
                request.relay->settle(Relay::Phase::Failed, "The SSH connection is closed");
            break;
        case Request::Abort:
            for (auto& t : tunnels_) {
                if (t->relay.get() != request.target || t->done) continue;
                if (t->opening)
                    abandon(*t);
                else
                    t->aborted = true;
            }
            break;
        case Request::Shutdown:
            keepRunning = false;
            break;
        }
    }
    return keepRunning;
}

void SessionLoop::startOpen(Request& request) {
    if (request.relay->aborted()) {
        request.relay->settle(Relay::Phase::Failed, kAbortedWhileOpening);
        return;
    }
    auto t = std::make_unique<Tunnel>();
    t->relay = request.relay;
    t->fd = request.fd;
    t->loop = this;
    t->host = request.host;
    t->port = request.port;
    t->originHost = request.originator.host;
    t->originPort = request.originator.port;
    t->channel = ssh_channel_new(session_.get());
    if (!t->channel) {
        t->relay->settle(Relay::Phase::Failed, ssh_get_error(session_.get()));
        return;
    }
    // Before the request: data may follow the confirmation in the same read.
    t->callbacks.userdata = t.get();
    t->callbacks.channel_data_function = onChannelData;
    t->callbacks.channel_eof_function = onChannelEof;
    t->callbacks.channel_close_function = onChannelClose;
    ssh_callbacks_init(&t->callbacks);
    ssh_set_channel_callbacks(t->channel, &t->callbacks);
    tunnels_.push_back(std::move(t));
}

// The server may take minutes to answer an open (a target that does not accept): the relay is settled at
// once and no longer touches its socket; the channel is closed or freed once the answer has come.
void SessionLoop::abandon(Tunnel& t) {
    t.abandoned = true;
    t.fd = -1;
    ssh_remove_channel_callbacks(t.channel, &t.callbacks);
    t.relay->settle(Relay::Phase::Failed, kAbortedWhileOpening);
}

// A non-blocking open answers SSH_AGAIN until the server has replied.
void SessionLoop::progressOpens() {
    for (auto& tp : tunnels_) {
        Tunnel& t = *tp;
        if (!t.opening || t.done) continue;
        int rc =
            ssh_channel_open_forward(t.channel, t.host.c_str(), t.port, t.originHost.c_str(), t.originPort);
        if (rc == SSH_AGAIN) continue;
        if (rc == SSH_OK && t.abandoned) {
            t.opening = false;
            end(t);
            continue;
        }
        if (rc == SSH_OK) {
            t.opening = false;
            t.relay->settle(Relay::Phase::Open);
            continue;
        }
        std::string error = ssh_get_error(session_.get());
        bool alive = ssh_is_connected(session_.get()) &&
                     !(ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR));
        if (!t.abandoned) ssh_remove_channel_callbacks(t.channel, &t.callbacks);
        ssh_channel_free(t.channel);
        t.channel = nullptr;
        t.done = true;
        t.fd = -1;
        t.relay->settle(alive ? Relay::Phase::Refused : Relay::Phase::Failed, error);
        if (!alive) {
            lost_ = true;
            lostReason_ = error;
        }
    }
    tunnels_.erase(std::remove_if(tunnels_.begin(), tunnels_.end(), [](auto& t) { return t->done; }),
                   tunnels_.end());
}

// The first close may only queue the EOF; it is repeated until it has gone through.
void SessionLoop::progressClosings() {
    for (auto it = closing_.begin(); it != closing_.end();) {
        if (ssh_channel_close(*it) == SSH_AGAIN) {
            ++it;
            continue;
        }
        ssh_channel_free(*it);
        it = closing_.erase(it);
    }
}

// libssh takes at most 4 KiB per round: take as many rounds as the socket and the read-ahead hold.
void SessionLoop::pump() {
    ssh_session s = session_.get();
    int pending = 0;
    ::ioctl(ssh_get_fd(s), FIONREAD, &pending);
    pending += int(readAhead_->pending());
    int rounds = std::clamp((pending + kLibsshReadSize - 1) / kLibsshReadSize, 1, kMaxPumpRounds);
    for (int i = 0; i < rounds; ++i) {
        if (ssh_event_dopoll(event_, 0) == SSH_ERROR) break;
    }
    if (!ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        lost_ = true;
        lostReason_ = ssh_get_error(s);
        if (lostReason_.empty()) lostReason_ = "closed by the server";
    }
}

bool SessionLoop::readable(const Tunnel& t) const {
    return !t.localEof && !t.remoteClosed && t.up.empty() && ssh_channel_window_size(t.channel) > 0;
}

void SessionLoop::service(Tunnel& t, short revents) {
    if (revents & POLLERR) {
        t.failed = t.localFailed = true;
        return;
    }
    if (revents & (POLLOUT | POLLHUP)) flushDown(t);
    if (revents & (POLLIN | POLLHUP)) {
        if (readable(t))
            readLocal(t);
        else if ((revents & POLLHUP) && t.localEof)
            t.failed = t.localFailed = true; // the socket is gone
    }
}

void SessionLoop::advance(Tunnel& t) {
    if (t.done) return;
    if (!t.failed && !t.aborted) {
        if (!t.up.empty() && ssh_channel_window_size(t.channel) > 0) {
            std::vector<char> pending;
            pending.swap(t.up);
            writeChannel(t, pending.data(), pending.size());
        }
        if (t.localEof && t.up.empty() && !t.eofSent && !t.failed) {
            if (ssh_channel_send_eof(t.channel) == SSH_ERROR)
                t.failed = true;
            else
                t.eofSent = true; // SSH_AGAIN: queued
        }
        if (t.remoteEof && !t.localShut && t.drained()) {
            ::shutdown(t.fd, SHUT_WR);
            t.localShut = true;
        }
    }
    if (t.failed || t.aborted || (t.eofSent && t.localShut) || (t.remoteClosed && t.drained())) end(t);
}

void SessionLoop::flushDown(Tunnel& t) {
    while (t.downPending() > 0) {
        ssize_t n = ::send(t.fd, t.down.data() + t.downStart, t.downPending(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            t.downStart += size_t(n);
        } else if (n < 0 && wouldBlock(errno)) {
            return;
        } else {
            t.failed = t.localFailed = true;
            return;
        }
    }
    t.down.clear();
    t.downStart = 0;
    if (!t.held) return;
    // Data that the callback could not take stays with libssh, which calls back only when the next packet
    // for the channel comes: drain it here. With data buffered, neither call below does any I/O.
    int available = ssh_channel_poll(t.channel, 0);
    if (available == SSH_ERROR) {
        t.failed = true;
        return;
    }
    if (available <= 0) {
        t.held = false;
        if (available == SSH_EOF) t.remoteEof = true;
        return;
    }
    t.draining = true;
    int n = ssh_channel_read_nonblocking(t.channel, scratch_.data(),
                                         uint32_t(std::min<size_t>(size_t(available), kChunk)), 0);
    t.draining = false;
    if (n == SSH_ERROR) {
        t.failed = true;
        return;
    }
    if (n > 0) passDown(t, scratch_.data(), size_t(n));
}

void SessionLoop::passDown(Tunnel& t, const char* data, size_t length) {
    ssize_t n = ::send(t.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        if (!wouldBlock(errno)) {
            t.failed = t.localFailed = true;
            return;
        }
        n = 0;
    }
    t.down.assign(data + n, data + length);
    t.downStart = 0;
}

// Reads the local socket only as far as the channel's window reaches, so libssh never queues more than
// the server will take.
void SessionLoop::readLocal(Tunnel& t) {
    size_t window = ssh_channel_window_size(t.channel);
    ssize_t n = ::recv(t.fd, scratch_.data(), std::min(kChunk, window), MSG_DONTWAIT);
    if (n > 0)
        writeChannel(t, scratch_.data(), size_t(n));
    else if (n == 0)
        t.localEof = true;
    else if (!wouldBlock(errno))
        t.failed = t.localFailed = true;
}

void SessionLoop::writeChannel(Tunnel& t, const char* data, size_t length) {
    int written = ssh_channel_write(t.channel, data, uint32_t(length));
    if (written == SSH_ERROR) {
        t.failed = true;
        return;
    }
    if (written < 0) written = 0;
    if (size_t(written) < length) t.up.assign(data + written, data + length);
}

void SessionLoop::end(Tunnel& t) {
    t.done = true;
    t.fd = -1;
    if (t.channel) {
        if (!t.abandoned) ssh_remove_channel_callbacks(t.channel, &t.callbacks);
        if (ssh_channel_close(t.channel) == SSH_AGAIN)
            closing_.push_back(t.channel);
        else
            ssh_channel_free(t.channel);
        t.channel = nullptr;
    }
    t.relay->settle(Relay::Phase::Ended, {}, t.localFailed);
}

void SessionLoop::finish(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        endReason_ = reason;
    }
    takeRequests(); // settles the opens that came meanwhile
    for (auto& t : tunnels_) {
        if (t->opening) {
            if (!t->abandoned) ssh_remove_channel_callbacks(t->channel, &t->callbacks);
            ssh_channel_free(t->channel);
            t->channel = nullptr;
            t->relay->settle(Relay::Phase::Failed, reason);
        } else {
            t->done = true;
            if (lost_) {
                ssh_remove_channel_callbacks(t->channel, &t->callbacks);
                ssh_channel_free(t->channel);
                t->channel = nullptr;
                t->relay->settle(Relay::Phase::Ended);
            } else {
                end(*t);
            }
        }
    }
    tunnels_.clear();
    if (!lost_) {
        ssh_set_blocking(session_.get(), 1);
        progressClosings();
    }
    for (ssh_channel channel : closing_)
        ssh_channel_free(channel);
    closing_.clear();
    if (event_) {
        ssh_event_remove_session(event_, session_.get());
        ssh_event_free(event_);
        event_ = nullptr;
    }
    session_.reset();
    readAhead_.reset();
}

} // namespace client::forward

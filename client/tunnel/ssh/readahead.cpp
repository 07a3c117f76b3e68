#include "client/tunnel/ssh/readahead.h"

#include "client/tunnel/ssh/importslots.h"

#include <libssh/libssh.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace client::forward {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

// The read-ahead of this thread: only the session's own thread installs one, for its own socket.
thread_local ReadAhead* installed = nullptr;

} // namespace

ReadAhead::ReadAhead(int fd) : fd_(fd), buffer_(kReadSize), previous_(installed) {
    installed = this;
}

ReadAhead::~ReadAhead() {
    installed = previous_;
}

ReadAhead* ReadAhead::current() {
    return installed;
}

ReadAhead* ReadAhead::on(int fd) {
    for (ReadAhead* r = installed; r; r = r->previous_)
        if (r->fd_ == fd) return r;
    return nullptr;
}

ssize_t ReadAhead::recv(void* data, std::size_t length, int flags) {
    if (pending() == 0) {
        // Only an ordinary read is gathered ahead; any other goes to the socket as it was asked.
        if (flags != 0) return ::recv(fd_, data, length, flags);
        start_ = end_ = 0;
        const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (got <= 0) return got;
        end_ = std::size_t(got);
    }
    const std::size_t n = std::min(length, pending());
    std::memcpy(data, buffer_.data() + start_, n);
    if (!(flags & MSG_PEEK)) start_ += n;
    return ssize_t(n);
}

bool ReadAhead::answerPoll(pollfd* fds, nfds_t count, int* ready) {
    if (pending() == 0) return false;
    pollfd* ours = nullptr;
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd == fd_ && (fds[i].events & POLLIN)) ours = &fds[i];
    if (!ours) return false;
    // With other descriptors in the set, their state is asked for without waiting: ours is readable now.
    int others = 0;
    if (count > 1) {
        const short events = ours->events;
        ours->events = 0; // still asked for errors and hang-ups
        others = ::poll(fds, count, 0);
        ours->events = events;
        if (others < 0) return false;
        if (ours->revents) --others;
    } else {
        ours->revents = 0;
    }
    ours->revents |= POLLIN;
    *ready = others + 1;
    return true;
}

ssize_t ReadAhead::recvHook(int fd, void* data, std::size_t length, int flags) {
    if (auto* ahead = on(fd)) return ahead->recv(data, length, flags);
    return ::recv(fd, data, length, flags);
}

ssize_t ReadAhead::readHook(int fd, void* data, std::size_t length) {
    if (auto* ahead = on(fd)) return ahead->recv(data, length, 0);
    return ::read(fd, data, length);
}

int ReadAhead::pollHook(pollfd* fds, nfds_t count, int timeout) {
    int ready = 0;
    for (auto* ahead = current(); ahead; ahead = ahead->previous())
        if (ahead->answerPoll(fds, count, &ready)) return ready;
    return ::poll(fds, count, timeout);
}

bool ReadAhead::routeLibssh() {
    static const bool routed = [] {
        // libssh reads its socket with recv (read for a socket it cannot tell is one) behind a poll.
        ImportSlots libssh(reinterpret_cast<const void*>(&ssh_new));
        const std::size_t reads = libssh.redirect("recv", reinterpret_cast<void*>(&recvHook)) +
                                  libssh.redirect("read", reinterpret_cast<void*>(&readHook));
        const std::size_t polls = libssh.redirect("poll", reinterpret_cast<void*>(&pollHook));
        return reads > 0 && polls > 0;
    }();
    return routed;
}

} // namespace client::forward

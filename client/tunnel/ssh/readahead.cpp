#include "client/tunnel/ssh/readahead.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace client::forward {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

// The read-ahead of this thread: only the session's own thread installs one, for its own socket.
thread_local ReadAhead* installed = nullptr;

using RecvFunction = ssize_t (*)(int, void*, size_t, int);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using PollFunction = int (*)(pollfd*, nfds_t, int);

// The C library's own functions, behind ours. Should the dynamic linker not name them, the system calls do.
ssize_t libcRecv(int fd, void* data, size_t length, int flags) {
    static const auto next = reinterpret_cast<RecvFunction>(::dlsym(RTLD_NEXT, "recv"));
    return next ? next(fd, data, length, flags)
                : ::syscall(SYS_recvfrom, fd, data, length, flags, nullptr, nullptr);
}
ssize_t libcRead(int fd, void* data, size_t length) {
    static const auto next = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    return next ? next(fd, data, length) : ::syscall(SYS_read, fd, data, length);
}
int libcPoll(pollfd* fds, nfds_t count, int timeout) {
    static const auto next = reinterpret_cast<PollFunction>(::dlsym(RTLD_NEXT, "poll"));
    if (next) return next(fds, count, timeout);
    timespec limit{timeout / 1000, long(timeout % 1000) * 1000000};
    return ::ppoll(fds, count, timeout < 0 ? nullptr : &limit, nullptr);
}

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
        if (flags != 0) return libcRecv(fd_, data, length, flags);
        start_ = end_ = 0;
        const ssize_t got = libcRecv(fd_, buffer_.data(), buffer_.size(), 0);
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
        others = libcPoll(fds, count, 0);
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

} // namespace client::forward

// libssh reaches the session's socket through these.
extern "C" {

ssize_t recv(int fd, void* data, size_t length, int flags) {
    if (auto* ahead = client::forward::ReadAhead::on(fd)) return ahead->recv(data, length, flags);
    return client::forward::libcRecv(fd, data, length, flags);
}

ssize_t read(int fd, void* data, size_t length) {
    if (auto* ahead = client::forward::ReadAhead::on(fd)) return ahead->recv(data, length, 0);
    return client::forward::libcRead(fd, data, length);
}

int poll(pollfd* fds, nfds_t count, int timeout) {
    int ready = 0;
    for (auto* ahead = client::forward::ReadAhead::current(); ahead; ahead = ahead->previous())
        if (ahead->answerPoll(fds, count, &ready)) return ready;
    return client::forward::libcPoll(fds, count, timeout);
}
}

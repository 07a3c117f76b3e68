/*
 * Owns socket descriptors through UniqueFd and connects one socket with an optional deadline.
 * connectAddress creates a non-blocking socket, starts connect, polls for writability until the
 * deadline, then reads SO_ERROR for the outcome. Every early return destroys the local UniqueFd
 * and so closes the socket.
 */
#include "client/core/net.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace client::net {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Self-move does nothing; otherwise takes the other's descriptor and closes the one held
    // before.
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

UniqueFd connectAddress(const addrinfo& address,
                        std::optional<std::chrono::steady_clock::time_point> deadline, std::string& error) {
    // Being non-blocking, connect returns at once with EINPROGRESS, letting poll bound the wait.
    UniqueFd fd(
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
    if (!fd) {
        error = std::strerror(errno);
        return {};
    }
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        error = std::strerror(errno);
        return {};
    }
    pollfd p{fd.get(), POLLOUT, 0};
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // The time left is clamped at 0, so a passed deadline makes poll check once without
            // waiting; with no deadline -1 waits indefinitely.
            waitMs = int(std::max<long long>(0, left.count()));
        }
        int rc = ::poll(&p, 1, waitMs);
        // After a signal the wait restarts with the time recomputed from the deadline.
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            error = std::strerror(errno);
            return {};
        }
        if (rc == 0) {
            error = "timed out";
            return {};
        }
        break;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    // Writability only says the attempt finished; SO_ERROR says whether it succeeded, for example
    // ECONNREFUSED.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
    if (soError != 0) {
        error = std::strerror(soError);
        return {};
    }
    return fd;
}

} // namespace client::net

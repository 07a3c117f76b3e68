/*
 * Opens the lock file and polls a non-blocking flock every 2 ms until the deadline. The descriptor
 * is kept only when the lock is taken, and the destructor's close is the release.
 */
#include "client/store/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace client::store {

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
    // O_CLOEXEC keeps a started child from inheriting the descriptor, and with it the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure_ = std::strerror(errno);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        const int error = errno;
        // EINTR is retried like a held lock; any other error ends the attempt at once. With a zero
        // wait the lock is tried once.
        if (error != EWOULDBLOCK && error != EINTR) {
            failure_ = std::strerror(error);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            busy_ = true;
            failure_ = "another process holds it";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing the last descriptor releases the lock
}

} // namespace client::store

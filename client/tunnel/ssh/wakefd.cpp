/*
 * Uses an eventfd as a wake-up signal. signalWakeFd adds 1 to its counter, which makes a poll() on
 * it report readable, and clearWakeFd reads the counter back to zero.
 */
#include "client/tunnel/ssh/wakefd.h"

#include "client/core/error.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace client::forward {

UniqueFd makeWakeFd() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) throw Error(std::string("Cannot create an eventfd: ") + std::strerror(errno));
    return fd;
}

void signalWakeFd(int fd) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void clearWakeFd(int fd) {
    uint64_t value = 0;
    // One 8-byte read returns and resets the whole counter, so several signals clear at once; on a
    // clear descriptor the non-blocking read fails and is ignored.
    [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

} // namespace client::forward

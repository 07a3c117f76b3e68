/*
 * Reads a file in 64 KiB chunks until end of file, retrying reads that a signal interrupts.
 */
#include "client/store/filetext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace client::store {

FileText FileText::read(const std::string& path) {
    FileText result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            result.text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            result.ok = true;
            break;
        } else if (errno != EINTR) {
            result.error = errno;
            break;
        }
    }
    ::close(fd);
    return result;
}

} // namespace client::store

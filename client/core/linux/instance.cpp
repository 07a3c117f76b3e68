// POSIX only: Windows builds the named-mutex variant instead.
#ifndef _WIN32
#include "client/core/linux/instance.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace client {

namespace {

// The directory part of a path: everything before the last "/", trailing slashes removed unless it is all
// slashes ("x.lock" -> "", "/x.lock" -> "/").
std::string directoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    std::string dir = path.substr(0, slash + 1);
    if (dir.find_first_not_of('/') != std::string::npos)
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
    return dir;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

LockFileInstance::LockFileInstance(const std::optional<std::string>& filename, std::string name)
    : name_(std::move(name)) {
    if (filename && !filename->empty()) {
        const std::string dir = directoryPart(*filename);
        if (!isDirectory(dir)) throw Error("Failed to create lockfile. Directory " + dir + " not found");
        path_ = *filename;
    } else {
        path_ = lockfile();
    }
    open();
}

LockFileInstance::~LockFileInstance() {
    if (lockfd_ < 0) return;
    // Unlink before close: once the lock is released, a starting process may lock this file, and it must
    // not be one that is about to vanish from the path.
    if (locked_ && stillAtPath()) ::unlink(path_.c_str());
    ::close(lockfd_);
}

bool LockFileInstance::open() {
    // Never follow a link, never truncate, never block on a FIFO planted at the path.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == ELOOP) {
            logger().warning("Cannot open the lock file %s (%s); starting without the single-instance check",
                             path_, std::strerror(error));
            return false;
        }
        throw Error(std::string(std::strerror(error)) + ": '" + path_ + "'");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error("The lock file is not a regular file: '" + path_ + "'");
    }
    lockfd_ = fd;
    return true;
}

bool LockFileInstance::stillAtPath() const {
    struct stat atPath {
    }, open{};
    return ::stat(path_.c_str(), &atPath) == 0 && ::fstat(lockfd_, &open) == 0 &&
           atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
}

bool LockFileInstance::aleradyRunning() {
    for (int attempt = 1;; ++attempt) {
        if (lockfd_ < 0) return false; // no lock file of ours: run unguarded
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0; // the whole file and beyond
        if (::fcntl(lockfd_, F_SETLK, &lock) != 0) {
            const int error = errno;
            if (error != EACCES && error != EAGAIN)
                logger().error("Failed to lock %s: %s", path_, std::strerror(error));
            return true;
        }
        if (stillAtPath()) {
            locked_ = true;
            return false;
        }
        // The holder's clean-up removed the file between our open and our lock, so no later process would
        // find the file we locked: take the one now at the path instead, once.
        if (attempt == 2) {
            logger().warning("The lock file %s keeps being replaced", path_);
            return true;
        }
        ::close(lockfd_);
        lockfd_ = -1;
        try {
            open();
        } catch (const std::exception& e) {
            logger().error("Failed to reopen the lock file: %s", e.what());
            return true;
        }
    }
}

std::string LockFileInstance::lockfile() const {
    return config().TEMP + "/" + name_ + ".lock";
}

long LockFileInstance::pid() {
    return long(::getpid());
}

} // namespace client

#endif

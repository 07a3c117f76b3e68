#pragma once
// An advisory lock (flock) on a lock file beside a shared file, held for one read-modify-write of it by
// any process. The kernel drops the lock when its holder ends, however it ends, so a lock file left by a
// killed process blocks nobody; the file itself carries nothing.

#include <chrono>
#include <string>

namespace client::store {

class FileLock {
  public:
    // Tries for up to `wait` to take the lock on `path` (created mode 0600, never through a link).
    FileLock(const std::string& path, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Another process held the lock for the whole wait.
    bool busy() const { return busy_; }
    // Why the lock is not held (empty while it is).
    const std::string& failure() const { return failure_; }

  private:
    int fd_ = -1;
    bool busy_ = false;
    std::string failure_;
};

} // namespace client::store

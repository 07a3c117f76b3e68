#pragma once
// Single-instance guard on a lock file: a POSIX record lock (fcntl) on an empty file, by default
// "<name>.lock" in the temporary directory. The lock belongs to the process, so one guard per process.

#include <optional>
#include <string>

namespace client {

// The application name with blanks replaced by underscores.
std::string defaultInstanceName();

class LockFileInstance {
  public:
    // Opens (creates) the lock file without taking the lock. Throws client::Error when the directory of
    // `filename` does not exist or the path is no regular file. A lock file this user may not open (another
    // user's, in a shared directory) leaves the guard without a file: it logs a warning and never reports
    // another instance.
    explicit LockFileInstance(const std::optional<std::string>& filename = std::nullopt,
                              std::string name = defaultInstanceName());
    // Holding the lock: removes the lock file (only while it is still this guard's file), then releases it.
    ~LockFileInstance();
    LockFileInstance(const LockFileInstance&) = delete;
    LockFileInstance& operator=(const LockFileInstance&) = delete;

    // True when another process holds the lock; false when this process holds it (taken now when free).
    bool aleradyRunning();

    // The default lock-file path for the name.
    std::string lockfile() const;
    static long pid();

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    bool locked() const { return locked_; }

  private:
    // Opens path_ into lockfd_; false (warning logged) when this user may not open it. Throws client::Error
    // for other failures.
    bool open();
    // True when the file open as lockfd_ is still the one at path_.
    bool stillAtPath() const;

    std::string name_;
    std::string path_;
    bool locked_ = false;
    int lockfd_ = -1;
};

} // namespace client

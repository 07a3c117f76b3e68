#pragma once
// Another process holding a lock on a file until the holder is destroyed: the POSIX record lock that the
// single-instance guard sees, or the whole-file lock (flock) that guards the settings file.

#include <QProcess>
#include <QString>

#include <string>

namespace kvmr::test {

class LockHolder {
  public:
    enum class Kind { Record, WholeFile };

    explicit LockHolder(const std::string& path, Kind kind = Kind::Record) {
        process_.start("/usr/bin/python3",
                       {"-c",
                        "import fcntl, sys\n"
                        "f = open(sys.argv[1], 'a')\n"
                        "lock = fcntl.flock if sys.argv[2] == 'whole' else fcntl.lockf\n"
                        "lock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                        "print('locked', flush=True)\n"
                        "sys.stdin.read()\n",
                        QString::fromStdString(path), kind == Kind::WholeFile ? "whole" : "record"});
        process_.waitForReadyRead(10000);
        locked_ = process_.readAllStandardOutput().trimmed() == "locked";
    }
    ~LockHolder() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }

  private:
    QProcess process_;
    bool locked_ = false;
};

} // namespace kvmr::test

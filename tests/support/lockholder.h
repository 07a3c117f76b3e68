#pragma once
// Another process holding the POSIX record lock on a file until the holder is destroyed: the other instance
// that the single-instance guard sees.

#include <QProcess>
#include <QString>

#include <string>

namespace kvmr::test {

class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        process_.start("/usr/bin/python3", {"-c",
                                            "import fcntl, sys\n"
                                            "f = open(sys.argv[1], 'a')\n"
                                            "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                            "print('locked', flush=True)\n"
                                            "sys.stdin.read()\n",
                                            QString::fromStdString(path)});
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

// Browser mode consults the single-instance guard after making its window: with the lock held by another
// process it shows the information box and ends with 0. (The desktop mode's entry has its own suite.)

#include "modes/boxes.h"

#include "client/browser/browser.h"
#include "client/core/config.h"
#include "client/app/modewindow.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ANOTHER = "Another instance of this program is already running";

// True whenever stat succeeds, whatever the file type.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Another process holding the POSIX record lock on `path` until it is released.
class LockHolder {
  public:
    // The child process prints "locked" only after the exclusive non-blocking lockf succeeds. If
    // locking fails, Python raises and nothing is printed, so locked_ stays false. Waiting for
    // output is capped at 10 s.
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
    // Closing stdin ends the child's stdin.read(), so it exits and the lock is released. If it
    // does not finish within 10 s, it is killed.
    ~LockHolder() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    bool locked() const { return locked_; }

  private:
    QProcess process_;
    bool locked_ = false;
};

// Closes the mode's window once it is shown; records whether it was.
class WindowCloser {
  public:
    WindowCloser() {
        // Polls every 20 ms and closes every visible ModeWindow. With that window closed, the
        // mode's event loop can end.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<client::ModeWindow*>(w) && w->isVisible()) {
                    shown_ = true;
                    w->close();
                }
        });
        timer_.start(20);
    }
    bool shown() const { return shown_; }

  private:
    QTimer timer_;
    bool shown_ = false;
};

struct EntryRun {
    int status;
    std::vector<SeenBox> boxes;
    bool windowShown;
};

// An empty answer list means each box is answered with Ok.
EntryRun runEntry(const std::function<int(client::Options&)>& entry, client::Options args) {
    BoxAnswerer answerer({});
    WindowCloser closer;
    args.app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const int status = entry(args);
    return {status, answerer.seen(), closer.shown()};
}

class InstanceCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/kvmr-modes-XXXXXX";
        // mkdtemp replaces the XXXXXX in `dir` in place; a failure aborts the test before it
        // starts.
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

} // namespace

TEST_F(InstanceCheck, browserModeUsesTheDefaultLock) {
    // The lock is taken on the default lock path under TEMP, not on the path given in the options.
    LockHolder holder(client::config().TEMP + "/Kelvamoor_Client.lock");
    ASSERT_TRUE(holder.locked());
    client::Options args;
    args.url = "https://broker.example.com/";
    args.lockfile = dir_ + "/ignored.lock";
    const EntryRun run = runEntry(client::browser::main, args);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, ANOTHER);
    // Browser mode ignores the lockfile option, so no file may appear at that path.
    EXPECT_FALSE(exists(*args.lockfile));
}

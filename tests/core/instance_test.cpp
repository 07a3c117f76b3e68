// The single-instance guard across real processes (forked children hold or release the lock), and the
// named-mutex variant's logic against a table of named objects that behaves like the Windows one.

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/instance.h"
#include "client/core/windows/instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using client::Instance;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A child process with its own guard on `path`: it reports its answer, then holds on until released.
class GuardProcess {
  public:
    explicit GuardProcess(const std::string& path) {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Keep only this child's pipe ends, so each child sees the end of its own release pipe.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != up[1] && fd != down[0]) ::close(fd);
            char answer = 'e';
            {
                try {
                    Instance guard(path);
                    answer = guard.aleradyRunning() ? 'r' : 'l';
                    (void)!::write(up[1], &answer, 1);
                    char go;
                    (void)!::read(down[0], &go, 1);
                } catch (...) {
                    (void)!::write(up[1], &answer, 1);
                }
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_ = down[1];
        char answer = 'e';
        if (::read(up[0], &answer, 1) != 1) answer = 'e';
        ::close(up[0]);
        answer_ = answer;
    }
    ~GuardProcess() { end(); }

    bool running() const { return answer_ == 'r'; } // it saw another instance
    bool holding() const { return answer_ == 'l'; }

    // Lets the child's guard go and waits for the child to end.
    void end() {
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    char answer_ = 'e';
};

class LockFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/kvmr-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/test.lock";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string dir_, path_;
};

std::string failure(const std::optional<std::string>& filename) {
    try {
        Instance guard(filename);
        return {};
    } catch (const client::Error& e) {
        return e.what();
    }
}

} // namespace

TEST_F(LockFile, defaultPathAndName) {
    const std::string expected = client::config().TEMP + "/Kelvamoor_Client.lock";
    for (const std::optional<std::string>& filename :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        Instance guard(filename);
        EXPECT_EQ(guard.name(), "Kelvamoor_Client");
        EXPECT_EQ(guard.lockfile(), expected);
        EXPECT_EQ(guard.path(), expected);
        EXPECT_FALSE(guard.aleradyRunning());
        EXPECT_TRUE(exists(expected));
    }
    EXPECT_FALSE(exists(expected)); // the holder removes it at its end
    EXPECT_EQ(Instance::pid(), long(::getpid()));
}

TEST_F(LockFile, directoryMustExist) {
    EXPECT_EQ(failure("bare.lock"), "Failed to create lockfile. Directory  not found");
    EXPECT_EQ(failure(dir_ + "/missing/x.lock"),
              "Failed to create lockfile. Directory " + dir_ + "/missing not found");
    EXPECT_FALSE(exists(dir_ + "/missing"));
}

TEST_F(LockFile, secondProcessSeesTheFirst) {
    GuardProcess first(path_);
    ASSERT_TRUE(first.holding());
    {
        Instance second(path_);
        EXPECT_TRUE(second.aleradyRunning());
        EXPECT_FALSE(second.locked());
    }
    EXPECT_TRUE(exists(path_)); // the second leaves the file in place
    GuardProcess third(path_);
    EXPECT_TRUE(third.running());
    third.end();
    first.end();
    EXPECT_FALSE(exists(path_)); // the holder deletes it
}

TEST_F(LockFile, holderAsksAgainAndStaleFileIsTaken) {
    { std::ofstream(path_) << ""; } // left behind by a killed process
    {
        Instance guard(path_);
        EXPECT_FALSE(guard.aleradyRunning());
        EXPECT_FALSE(guard.aleradyRunning());
        EXPECT_TRUE(guard.locked());
        GuardProcess other(path_);
        EXPECT_TRUE(other.running());
    }
    EXPECT_FALSE(exists(path_));
}

TEST_F(LockFile, fileRemovedWhileHeld) {
    GuardProcess holder(path_);
    ASSERT_TRUE(holder.holding());
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    Instance fresh(path_);
    EXPECT_FALSE(fresh.aleradyRunning());
    const ino_t freshFile = inode(path_);
    holder.end();
    // The old holder's clean-up leaves the new holder's file alone.
    EXPECT_EQ(inode(path_), freshFile);
    GuardProcess late(path_);
    EXPECT_TRUE(late.running());
}

TEST_F(LockFile, releaseBetweenOpenAndLock) {
    Instance waiting(path_); // opened, not locked yet
    {
        GuardProcess holder(path_);
        ASSERT_TRUE(holder.holding());
    } // the holder deletes the file we opened and releases its lock
    EXPECT_FALSE(exists(path_));
    EXPECT_FALSE(waiting.aleradyRunning());
    // The lock must be on the file that later processes find.
    EXPECT_TRUE(exists(path_));
    GuardProcess late(path_);
    EXPECT_TRUE(late.running());
}

TEST_F(LockFile, existingFileIsNeitherTruncatedNorFollowed) {
    { std::ofstream(dir_ + "/target") << "keep"; }
    ASSERT_EQ(::symlink((dir_ + "/target").c_str(), path_.c_str()), 0);
    {
        Instance guard(path_); // a link is no lock file of ours: start without the guard
        EXPECT_FALSE(guard.aleradyRunning());
        EXPECT_FALSE(guard.locked());
    }
    std::ifstream target(dir_ + "/target");
    std::string content;
    target >> content;
    EXPECT_EQ(content, "keep");
    EXPECT_TRUE(exists(path_));

    const std::string other = dir_ + "/other.lock";
    { std::ofstream(other) << "data"; }
    {
        Instance guard(other);
        EXPECT_FALSE(guard.aleradyRunning());
        struct stat st {};
        ASSERT_EQ(::stat(other.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 4);
    }
}

TEST_F(LockFile, refusesWhatIsNoRegularFile) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_NE(failure(path_), ""); // and does not hang on the FIFO
    ASSERT_EQ(::mkdir((dir_ + "/dir.lock").c_str(), 0700), 0);
    EXPECT_NE(failure(dir_ + "/dir.lock"), "");
}

TEST_F(LockFile, newFileIsPrivate) {
    Instance guard(path_);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {

// Named objects as the Windows kernel keeps them: an object lives while a handle is open.
class NamedObjects : public client::MutexApi {
  public:
    Created createMutex(const std::string& name) override {
        if (name == "denied") return {nullptr, 5};
        Created created;
        created.lastError = references[name]++ > 0 ? ERROR_ALREADY_EXISTS_CODE : 0;
        created.handle = new std::string(name);
        return created;
    }
    void closeHandle(void* handle) override {
        auto* name = static_cast<std::string*>(handle);
        if (--references[*name] == 0) references.erase(*name);
        delete name;
        ++closed;
    }
    std::map<std::string, int> references;
    int closed = 0;
};

} // namespace

TEST(NamedMutex, secondGuardSeesTheFirst) {
    auto objects = std::make_shared<NamedObjects>();
    {
        client::NamedMutexInstance first(std::nullopt, "Kelvamoor_Client", objects);
        EXPECT_FALSE(first.aleradyRunning());
        {
            client::NamedMutexInstance second(std::string("/ignored/file.lock"), "Kelvamoor_Client", objects);
            EXPECT_TRUE(second.aleradyRunning());
            EXPECT_TRUE(second.aleradyRunning());
            EXPECT_EQ(objects->references["Kelvamoor_Client"], 2);
        }
        client::NamedMutexInstance other(std::nullopt, "Other", objects);
        EXPECT_FALSE(other.aleradyRunning());
    }
    EXPECT_TRUE(objects->references.empty());
    EXPECT_EQ(objects->closed, 3);
    client::NamedMutexInstance again(std::nullopt, "Kelvamoor_Client", objects);
    EXPECT_FALSE(again.aleradyRunning());
}

TEST(NamedMutex, noHandleIsNoInstance) {
    auto objects = std::make_shared<NamedObjects>();
    {
        client::NamedMutexInstance guard(std::nullopt, "denied", objects);
        EXPECT_FALSE(guard.aleradyRunning());
    }
    EXPECT_EQ(objects->closed, 0);
    EXPECT_EQ(client::NamedMutexInstance(std::nullopt, "x", objects).mutexname(), "x");
}

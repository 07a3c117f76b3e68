#include "client/tools/validate/nis.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace client::validate::nis;

TEST(AccountClassification, RangeBounds) {
    struct Case {
        long long id;
        bool system, normal;
    } cases[] = {{0, false, false},   {99, false, false},   {100, true, false},    {999, true, false},
                 {1000, false, true}, {60000, false, true}, {60001, false, false}, {-1, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(isSystemUser(c.id), c.system) << c.id;
        EXPECT_EQ(isSystemGroup(c.id), c.system) << c.id;
        EXPECT_EQ(isNormalUser(c.id), c.normal) << c.id;
        EXPECT_EQ(isNormalGroup(c.id), c.normal) << c.id;
    }
}

TEST(AccountClassification, Shells) {
    for (const char* shell : {"/bin/sh", "/bin/bash"})
        EXPECT_TRUE(isAllowedShell(shell)) << shell;
    for (const char* shell : {"/usr/bin/bash", "/bin/zsh", "/bin/bash ", "", "bash"})
        EXPECT_FALSE(isAllowedShell(shell)) << shell;
}

TEST(AccountClassification, Accounts) {
    struct Case {
        Account account;
        bool allowed;
    } cases[] = {
        {{0, 0, "/bin/bash"}, false}, // the superuser: neither system nor ordinary
        {{1000, 1000, "/bin/bash"}, true},
        {{1000, 1000, "/bin/sh"}, true},
        {{1000, 1000, "/bin/zsh"}, false},
        {{1000, 100, "/bin/bash"}, false}, // a system group excludes the account first
        {{1000, 0, "/bin/sh"}, true},      // the ordinary user id suffices
        {{50, 1000, "/bin/bash"}, true},   // the ordinary group id suffices
        {{500, 1000, "/bin/bash"}, false}, // a system user id excludes it
        {{60001, 60001, "/bin/bash"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAllowedAccount(c.account), c.allowed)
            << c.account.uid << " " << c.account.gid << " " << c.account.shell;
}

TEST(AccountClassification, UserDatabase) {
    EXPECT_FALSE(isAllowedUser(0));     // root exists on every system and is no ordinary user
    EXPECT_FALSE(isAllowedUser(59999)); // no such account here
    EXPECT_FALSE(isAllowedUser(-5));
    EXPECT_FALSE(isAllowedUser(1LL << 40));
}

// The user database of a child process in its own mount namespace: /etc/passwd replaced by a file with
// accounts whose entries are longer than the buffer size the C library suggests.
TEST(AccountClassification, LongUserDatabaseEntries) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace, to put a long /etc/passwd in place";
    char path[] = "/tmp/kvmr-passwd-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    auto account = [](const std::string& name, const std::string& id, const std::string& shell) {
        return name + ":x:" + id + ":" + id + ":" + std::string(4000, 'g') + ":/home/" + name + ":" + shell +
               "\n";
    };
    const std::string entries = "root:x:0:0:root:/root:/bin/bash\n" + account("long", "1500", "/bin/bash") +
                                account("longzsh", "1501", "/bin/zsh");
    ASSERT_EQ(::write(fd, entries.data(), entries.size()), ssize_t(entries.size()));
    ::close(fd);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path, "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        ::_exit(isAllowedUser(1500) && !isAllowedUser(1501) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(path);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "needs a private mount namespace (root with CAP_SYS_ADMIN; refused here)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an existing ordinary account with a long entry was refused";
}

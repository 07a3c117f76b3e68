#include "client/validate/nis.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

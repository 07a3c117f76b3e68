// The session socket's read-ahead: what libssh reads through its recv, read and poll comes in order and
// complete, from one large read, and nothing else in the process notices it.

#include "client/tunnel/ssh/readahead.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <thread>

namespace {

using client::forward::ReadAhead;

// Connected pair of Unix stream sockets; each end sees the other's writes at once. A failed
// socketpair is recorded with EXPECT, since ASSERT cannot be used in a constructor, and the test
// goes on.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2];
};

// Fills `size` bytes with letters that repeat every 23 bytes. The period does not divide 4096, so
// a block delivered at the wrong offset does not match the bytes sent.
std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char('a' + i % 23);
    return data;
}

TEST(ReadAhead, ServesSmallReadsInOrderFromOneLargeRead) {
    SocketPair pair;
    const std::string sent = pattern(100000);
    ASSERT_EQ(::send(pair.fds[1], sent.data(), sent.size(), 0), ssize_t(sent.size()));
    ReadAhead ahead(pair.fds[0]);
    std::string got;
    char buffer[4096];
    // The first read takes everything waiting; the socket itself is then empty.
    ASSERT_EQ(ReadAhead::recvHook(pair.fds[0], buffer, sizeof buffer, 0), 4096);
    got.append(buffer, 4096);
    // 100000 bytes were sent and 4096 handed out, so 95904 stay held in the read-ahead.
    EXPECT_EQ(ahead.pending(), sent.size() - 4096);
    pollfd direct{pair.fds[0], POLLIN, 0};
    int waiting = -1;
    ::ioctl(pair.fds[0], FIONREAD, &waiting);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(::poll(&direct, 1, 0), 0) << "the process's own poll asks the socket, not the read-ahead";
    // Peeking leaves the bytes; recv, read and poll all see the rest.
    ASSERT_EQ(ReadAhead::recvHook(pair.fds[0], buffer, 10, MSG_PEEK), 10);
    EXPECT_EQ(std::string(buffer, 10), sent.substr(4096, 10));
    // Alternates readHook and recvHook by the parity of the bytes received so far. Both must draw
    // from the same held bytes in order for the total to equal what was sent.
    while (got.size() < sent.size()) {
        // The socket itself is empty here, so pollHook must report POLLIN from the held bytes
        // alone.
        ASSERT_EQ(ReadAhead::pollHook(&direct, 1, 5000), 1);
        EXPECT_EQ(direct.revents, POLLIN);
        const ssize_t n = got.size() % 2 ? ReadAhead::readHook(pair.fds[0], buffer, 4096)
                                         : ReadAhead::recvHook(pair.fds[0], buffer, 4096, 0);
        ASSERT_GT(n, 0);
        got.append(buffer, std::size_t(n));
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(ahead.pending(), 0u);
    // Once the held bytes are used up, pollHook goes to the socket again; the socket is empty, so
    // a zero timeout returns 0.
    EXPECT_EQ(ReadAhead::pollHook(&direct, 1, 0), 0) << "nothing left: the socket answers again";
}

TEST(ReadAhead, AskedWithOtherSocketsItReportsTheirStateToo) {
    SocketPair session, other;
    ReadAhead ahead(session.fds[0]);
    ASSERT_EQ(::send(session.fds[1], "abcdef", 6, 0), 6);
    char c;
    ASSERT_EQ(ReadAhead::recvHook(session.fds[0], &c, 1, 0), 1);
    ASSERT_EQ(::send(other.fds[1], "x", 1, 0), 1);
    pollfd fds[] = {{other.fds[0], POLLIN, 0}, {session.fds[0], POLLIN, 0}, {other.fds[1], POLLOUT, 0}};
    // Five bytes stay held after one is read. An infinite timeout that actually waited would hang,
    // so the count of 3 shows the held bytes answer at once and the other two descriptors are
    // still checked.
    EXPECT_EQ(ReadAhead::pollHook(fds, 3, -1), 3) << "does not wait, and misses none";
    EXPECT_EQ(fds[0].revents, POLLIN);
    EXPECT_EQ(fds[1].revents, POLLIN);
    EXPECT_EQ(fds[2].revents, POLLOUT);
}

TEST(ReadAhead, OtherThreadsAndSocketsReadTheSocketThemselves) {
    SocketPair session;
    ReadAhead ahead(session.fds[0]);
    ASSERT_EQ(::send(session.fds[1], "abc", 3, 0), 3);
    std::string elsewhere;
    // The read comes from a thread other than the one that built `ahead`. The bytes go straight to
    // it, and nothing is held back for the read-ahead.
    std::thread([&] {
        char buffer[8];
        const ssize_t n = ReadAhead::recvHook(session.fds[0], buffer, sizeof buffer, 0);
        if (n > 0) elsewhere.assign(buffer, std::size_t(n));
    }).join();
    EXPECT_EQ(elsewhere, "abc");
    EXPECT_EQ(ahead.pending(), 0u);
}

TEST(ReadAhead, EndOfDataAndErrorsComeThrough) {
    SocketPair session;
    ReadAhead ahead(session.fds[0]);
    ASSERT_EQ(::send(session.fds[1], "z", 1, 0), 1);
    ::shutdown(session.fds[1], SHUT_WR);
    char buffer[16];
    EXPECT_EQ(ReadAhead::recvHook(session.fds[0], buffer, sizeof buffer, 0), 1);
    // After the peer's shutdown, the held byte comes first and then 0 for end of data;
    // MSG_DONTWAIT also gets 0, not an error.
    EXPECT_EQ(ReadAhead::recvHook(session.fds[0], buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(ReadAhead::recvHook(session.fds[0], buffer, sizeof buffer, MSG_DONTWAIT), 0);
    // A read-ahead built on -1 passes the socket's failure through: -1 with errno EBADF.
    ReadAhead closed(-1);
    errno = 0;
    EXPECT_EQ(ReadAhead::recvHook(-1, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

// libssh's calls are bound to the read-ahead; the process's recv, read and poll stay the C library's.
TEST(ReadAhead, OnlyLibsshCallsTheHooks) {
    EXPECT_TRUE(ReadAhead::routeLibssh()) << "libssh's import slots of recv, read and poll were not found";
    for (const char* name : {"recv", "read", "poll"}) {
        Dl_info info{};
        // dlsym with RTLD_DEFAULT finds the symbol the process as a whole resolves to, and dladdr
        // names the object defining it. That object must not be libclient.
        ASSERT_NE(::dladdr(::dlsym(RTLD_DEFAULT, name), &info), 0) << name;
        EXPECT_EQ(std::string(info.dli_fname).find("libclient"), std::string::npos)
            << name << " is defined in " << info.dli_fname;
    }
}

} // namespace

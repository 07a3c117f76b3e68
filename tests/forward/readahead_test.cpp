// The session socket's read-ahead: what libssh reads through recv, read and poll comes in order and complete,
// from one large read, and nothing else in the process notices it.

#include "client/tunnel/ssh/readahead.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <thread>

namespace {

// A connected pair of Unix stream sockets. fds[0] plays the session socket that the read-ahead
// wraps, and fds[1] is the peer that writes into it. The destructor closes both ends, so each test
// gets fresh descriptors.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2];
};

// Bytes cycle through 23 letters, so a chunk served twice, dropped or out of order makes the final
// comparison with `sent` fail.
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
    // The read-ahead is created after all 100000 bytes are queued, so the first intercepted read
    // finds every one of them waiting.
    client::forward::ReadAhead ahead(pair.fds[0]);
    std::string got;
    char buffer[4096];
    // The first read takes everything waiting; the socket itself is then empty.
    ASSERT_EQ(::recv(pair.fds[0], buffer, sizeof buffer, 0), 4096);
    got.append(buffer, 4096);
    // One 4096-byte recv has been served, so the read-ahead holds the rest itself: 100000 - 4096 =
    // 95904 bytes.
    EXPECT_EQ(ahead.pending(), sent.size() - 4096);
    pollfd direct{pair.fds[0], POLLIN, 0};
    int waiting = -1;
    ::ioctl(pair.fds[0], FIONREAD, &waiting);
    EXPECT_EQ(waiting, 0);
    // Peeking leaves the bytes; recv, read and poll all see the rest.
    ASSERT_EQ(::recv(pair.fds[0], buffer, 10, MSG_PEEK), 10);
    EXPECT_EQ(std::string(buffer, 10), sent.substr(4096, 10));
    while (got.size() < sent.size()) {
        ASSERT_EQ(::poll(&direct, 1, 5000), 1);
        EXPECT_EQ(direct.revents, POLLIN);
        // The call alternates between read and recv by the parity of the count received so far,
        // which checks that both calls draw on the same buffer.
        const ssize_t n =
            got.size() % 2 ? ::read(pair.fds[0], buffer, 4096) : ::recv(pair.fds[0], buffer, 4096, 0);
        ASSERT_GT(n, 0);
        got.append(buffer, std::size_t(n));
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(ahead.pending(), 0u);
    EXPECT_EQ(::poll(&direct, 1, 0), 0) << "nothing left: the socket answers again";
}

TEST(ReadAhead, AskedWithOtherSocketsItReportsTheirStateToo) {
    SocketPair session, other;
    client::forward::ReadAhead ahead(session.fds[0]);
    ASSERT_EQ(::send(session.fds[1], "abcdef", 6, 0), 6);
    char c;
    ASSERT_EQ(::recv(session.fds[0], &c, 1, 0), 1);
    ASSERT_EQ(::send(other.fds[1], "x", 1, 0), 1);
    // After the one-byte recv, five bytes of "abcdef" sit in the read-ahead and none in the
    // socket. The session's readiness must therefore come from the buffer, while the other two
    // entries are ready at kernel level. With a timeout of -1, poll would block if it missed any
    // of them.
    pollfd fds[] = {{other.fds[0], POLLIN, 0}, {session.fds[0], POLLIN, 0}, {other.fds[1], POLLOUT, 0}};
    EXPECT_EQ(::poll(fds, 3, -1), 3) << "does not wait, and misses none";
    EXPECT_EQ(fds[0].revents, POLLIN);
    EXPECT_EQ(fds[1].revents, POLLIN);
    EXPECT_EQ(fds[2].revents, POLLOUT);
}

TEST(ReadAhead, OtherThreadsAndSocketsReadTheSocketThemselves) {
    SocketPair session;
    client::forward::ReadAhead ahead(session.fds[0]);
    ASSERT_EQ(::send(session.fds[1], "abc", 3, 0), 3);
    std::string elsewhere;
    // A recv on another thread does not go through the read-ahead. It takes the three bytes
    // straight from the socket, and nothing is left buffered.
    std::thread([&] {
        char buffer[8];
        const ssize_t n = ::recv(session.fds[0], buffer, sizeof buffer, 0);
        if (n > 0) elsewhere.assign(buffer, std::size_t(n));
    }).join();
    EXPECT_EQ(elsewhere, "abc");
    EXPECT_EQ(ahead.pending(), 0u);
}

TEST(ReadAhead, EndOfDataAndErrorsComeThrough) {
    SocketPair session;
    client::forward::ReadAhead ahead(session.fds[0]);
    ASSERT_EQ(::send(session.fds[1], "z", 1, 0), 1);
    ::shutdown(session.fds[1], SHUT_WR);
    char buffer[16];
    EXPECT_EQ(::recv(session.fds[0], buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(::recv(session.fds[0], buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(::recv(session.fds[0], buffer, sizeof buffer, MSG_DONTWAIT), 0);
    // A read-ahead on -1 leaves errors alone: a recv on -1 still returns -1 with EBADF.
    client::forward::ReadAhead closed(-1);
    errno = 0;
    EXPECT_EQ(::recv(-1, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace

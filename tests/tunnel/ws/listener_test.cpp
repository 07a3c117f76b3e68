// The tunnel listener: port choice, time-to-live, close, socket errors.

#include "client/core/threads.h"
#include "client/tunnel/ws/wstunnel.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace client::wstunnel;
using namespace wstest;

namespace {

bool inRandomRange(long long port) {
    return port >= 1024 && port <= 49150;
}

// A listener that nobody connects to; relays are never made.
std::shared_ptr<SocketThread> startListener(std::optional<long long> port, Timeout timeout,
                                            const std::string& ip = "127.0.0.1") {
    auto listener = std::make_shared<SocketThread>(ip, port, timeout);
    listener->start();
    eventually([&] { return !listener->isStatus(STATUS_INIT); });
    return listener;
}

class Listener : public ::testing::Test {
  protected:
    void SetUp() override { LogCapture::instance().clear(); }
    void TearDown() override { client::script::joinThreads(); }

    // Waits for a listener to close by itself; one that stays open fails the case and is closed.
    static void joinIdle(const std::shared_ptr<SocketThread>& thread) {
        if (thread->join(10s)) return;
        ADD_FAILURE() << "the idle listener did not close after its time-to-live";
        thread->close();
        thread->join(10s);
    }
};

} // namespace

TEST_F(Listener, PortChoice) {
    int freePort;
    {
        auto [a, b] = tcpPair(); // a port the system considers free right now
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(b, reinterpret_cast<sockaddr*>(&address), &length);
        freePort = ntohs(address.sin_port);
        ::close(a);
        ::close(b);
    }
    struct Case {
        std::optional<long long> asked;
        bool random;
    } cases[] = {{std::nullopt, true}, {1023, true},  {80, true},       {0, true},
                 {-1, true},           {1024, false}, {freePort, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked ? std::to_string(*c.asked) : "none");
        auto listener = startListener(c.asked, Timeout(0.5));
        ASSERT_TRUE(listener->isStatus(STATUS_LISTENING));
        long long port = listener->port();
        if (c.random)
            EXPECT_TRUE(inRandomRange(port)) << port;
        else
            EXPECT_EQ(port, *c.asked);
        EXPECT_EQ(listener->port(), port) << "a second read keeps the port";
        EXPECT_TRUE(portAccepts(int(port)));
        listener->close();
        listener->join();
    }
}

TEST_F(Listener, PortInUseIsReplaced) {
    auto [a, b] = tcpPair();
    ::close(a);
    ::close(b);
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(taken, 1);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    int takenPort = ntohs(address.sin_port);

    auto [thread, port] = wstunnel("ws://127.0.0.1:9/", takenPort, Timeout(0.3));
    EXPECT_TRUE(thread->isStatus(STATUS_LISTENING));
    EXPECT_NE(port, takenPort);
    EXPECT_TRUE(inRandomRange(port));
    EXPECT_EQ(LogCapture::instance().count(
                  "Socket 127.0.0.1:" + std::to_string(takenPort) + " already in use", client::log::WARNING),
              1u);
    joinIdle(thread);
    ::close(taken);
}

TEST_F(Listener, ClosesWhenNoConnectionComes) {
    auto [thread, port] = wstunnel("ws://127.0.0.1:9/", std::nullopt, Timeout(0.3));
    EXPECT_TRUE(thread->isStatus(STATUS_LISTENING));
    const std::string where = "127.0.0.1:" + std::to_string(port);
    joinIdle(thread);
    EXPECT_EQ(LogCapture::instance().count("Listen socket: " + where + ", TTL: 0.3", client::log::INFO), 1u);
    EXPECT_TRUE(thread->isStatus(STATUS_CLOSE));
    EXPECT_EQ(LogCapture::instance().count("Close socket " + where, client::log::DEBUG), 1u);
    EXPECT_EQ(LogCapture::instance().count("Socket error"), 0u);
    EXPECT_FALSE(portAccepts(int(port)));
}

// Connections keep coming, each once the relay of the one before has ended, until the listener has been
// open for 2.5 times its time-to-live: it still listens, as each accept started the time-to-live anew.
TEST_F(Listener, EachConnectionRestartsTheTimeToLive) {
    const auto started = std::chrono::steady_clock::now();
    auto [thread, port] = wstunnel("ws://127.0.0.1:9/", std::nullopt, Timeout(0.4));
    std::size_t connections = 0;
    while (std::chrono::steady_clock::now() - started < 1000ms) {
        int fd = connectTo(int(port));
        ++connections;
        ASSERT_TRUE(eventually([&] {
            return LogCapture::instance().count("Accept connection from 127.0.0.1:") == connections;
        }));
        EXPECT_TRUE(recvUntilClosed(fd).has_value()) << "the relay to a closed port ends";
        ::close(fd);
    }
    EXPECT_TRUE(thread->isStatus(STATUS_LISTENING)) << "open 1 s after its start with a 0.4 s time-to-live";
    joinIdle(thread);
    EXPECT_EQ(LogCapture::instance().count("Accept connection from 127.0.0.1:"), connections);
}

TEST_F(Listener, CloseWhileWaitingWithoutTimeout) {
    auto listener = startListener(std::nullopt, Timeout());
    ASSERT_TRUE(listener->isStatus(STATUS_LISTENING));
    long long port = listener->port();
    listener->close();
    EXPECT_TRUE(listener->isStatus(STATUS_CLOSE));
    ASSERT_TRUE(listener->join(5s)) << "a close wakes the endless accept";
    EXPECT_TRUE(listener->isStatus(STATUS_CLOSE));
    EXPECT_EQ(LogCapture::instance().count("Close socket 127.0.0.1:" + std::to_string(port)), 2u);
    EXPECT_FALSE(portAccepts(int(port)));
    listener->close(); // again: harmless
}

// A close that comes while the listener binds is final: the listener does not listen after it, and the
// closed socket is no error. The listener resolves a name here, which widens the binding step; the close
// comes at a different moment of it in each round.
TEST_F(Listener, CloseWhileBindingIsFinal) {
    for (int round = 0; round < 300; ++round) {
        auto listener = std::make_shared<SocketThread>("localhost", std::nullopt, Timeout(30LL));
        listener->start();
        while (!listener->storedSocket() && listener->isStatus(STATUS_INIT)) {
        }
        auto delay = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 60);
        while (std::chrono::steady_clock::now() < delay) {
        }
        listener->close();
        ASSERT_TRUE(listener->join(5s));
        ASSERT_TRUE(listener->isStatus(STATUS_CLOSE));
        // Whether the port still answers is asked now and then only: with other suites running beside this
        // one, a port just given back may already be someone else's.
        if (round % 50 == 49) {
            ASSERT_FALSE(portAccepts(int(listener->port())));
        }
    }
    EXPECT_EQ(LogCapture::instance().count("Socket error"), 0u);
}

TEST_F(Listener, SocketErrorsEndInClose) {
    struct Case {
        const char* what;
        std::string ip;
        long long port;
        std::string line;
    } cases[] = {
        {"an address that cannot be assigned", "192.0.2.1", 40000,
         "Socket error: [99] Cannot assign requested address"},
        {"a port beyond 16 bits", "127.0.0.1", 70000, "Socket error: [22] Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::instance().clear();
        auto listener = std::make_shared<SocketThread>(c.ip, c.port, Timeout(1LL));
        listener->start();
        ASSERT_TRUE(listener->join(5s));
        EXPECT_TRUE(listener->isStatus(STATUS_CLOSE));
        EXPECT_EQ(LogCapture::instance().count(c.line, client::log::ERROR), 1u);
        EXPECT_EQ(LogCapture::instance().count("Close socket " + c.ip + ":" + std::to_string(c.port)), 1u);
    }
}

TEST_F(Listener, RelayThatCannotBeMadeEndsTheListener) {
    // The URL is unusable, so the relay's constructor throws when the first connection comes.
    auto [thread, port] =
        openTunnel(WSTunnelLomondThread::relayClass, "http://127.0.0.1/", std::nullopt, Timeout());
    ASSERT_TRUE(thread->isStatus(STATUS_LISTENING));
    int fd = connectTo(int(port));
    ASSERT_TRUE(thread->join(5s));
    EXPECT_TRUE(thread->isStatus(STATUS_CLOSE));
    EXPECT_EQ(LogCapture::instance().count("Invalid WebSocket URL", client::log::ERROR), 1u);
    EXPECT_TRUE(recvUntilClosed(fd).has_value()) << "the connection at hand is dropped";
    ::close(fd);
}

TEST_F(Listener, StartTwiceAndJoinUnstarted) {
    auto listener = std::make_shared<SocketThread>("127.0.0.1", std::nullopt, Timeout(0.1));
    EXPECT_THROW(listener->join(), client::Error);
    listener->start();
    EXPECT_THROW(listener->start(), client::Error);
    listener->join();
    EXPECT_FALSE(listener->isAlive());
}

TEST(TimeoutText, AsTheCallerWroteIt) {
    EXPECT_EQ(Timeout(5LL).text(), "5");
    EXPECT_EQ(Timeout(5.0).text(), "5.0");
    EXPECT_EQ(Timeout(0.25).text(), "0.25");
    EXPECT_EQ(Timeout().text(), "None");
}

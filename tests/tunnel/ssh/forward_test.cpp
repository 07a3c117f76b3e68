// The SSH forward against a real OpenSSH server and a TCP target on loopback.

#include "client/core/config.h"
#include "client/tunnel/ssh/forward.h"
#include "client/tunnel/ssh/login.h"
#include "client/core/log.h"

#include "tunnel/ssh/peers.h"
#include "support/processusage.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace fs = std::filesystem;
using client::forward::ForwardThread;
using namespace std::chrono_literals;

namespace {

// A loopback port that nothing will listen on soon.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int port = peers::localPortOf(fd);
    ::close(fd);
    return port;
}

// A listener that never accepts, with its queue full: the kernel drops further connection requests, so a
// connect to it waits through the SYN retries, about two minutes.
class UnansweredPort {
  public:
    UnansweredPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 0);
        port_ = peers::localPortOf(listener_);
        for (int i = 0; i < 2; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            addr.sin_port = htons(uint16_t(port_));
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
    }
    ~UnansweredPort() {
        for (int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1, port_ = 0;
    std::vector<int> fillers_;
};

// Connections to 127.0.0.1:port being made (SYN sent, no answer yet) in this network namespace.
int connectingTo(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(port));
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == wanted && state == "02") ++count;
    }
    return count;
}

// Listeners on every free port of the forward's range but `spare` ones, which are left free. Ports that
// others use come and go meanwhile (outgoing connections draw from an overlapping range).
class HeldPortRange {
  public:
    explicit HeldPortRange(std::size_t spare) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 11000 && limit.rlim_max >= 11000) {
            limit.rlim_cur = 11000;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        complete_ = true;
        for (int port = 40000; port <= 49999 && complete_; ++port) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                complete_ = false; // out of descriptors: the rest of the range stays free
                continue;
            }
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(uint16_t(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0)
                held_.push_back({port, fd});
            else
                ::close(fd);
        }
        for (std::size_t i = 0; i < spare && !held_.empty(); ++i) {
            ::close(held_[(i * 7919) % held_.size()].second);
            held_.erase(held_.begin() + long((i * 7919) % held_.size()));
        }
    }
    ~HeldPortRange() {
        for (auto [port, fd] : held_)
            ::close(fd);
    }
    bool complete() const { return complete_; }
    bool holds(int port) const {
        return std::any_of(held_.begin(), held_.end(), [&](auto& entry) { return entry.first == port; });
    }

  private:
    std::vector<std::pair<int, int>> held_;
    bool complete_ = false;
};

class ForwardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        suite = new peers::Suite("forward-sshd");
        sshd = &suite->sshd;
        target = &suite->target;
        capture = suite->capture;
    }
    static void TearDownTestSuite() { delete suite; }

    void SetUp() override {
        // The user's known_hosts lists the server unless a case says otherwise; our own record starts empty.
        fs::remove_all(sshDir());
        fs::remove(ownKnownHosts());
        writeUserKnownHosts(sshd->hostKey);
        capture->clear();
    }
    // A forward that a failed case left serving would keep the process from ending: stop it.
    void TearDown() override {
        for (const auto& opening : opened)
            if (auto thread = opening.lock(); thread && thread->isAlive()) {
                thread->stop();
                thread->join(10);
            }
        opened.clear();
    }

    static fs::path sshDir() { return fs::path(client::config().HOME) / ".ssh"; }
    static fs::path ownKnownHosts() { return fs::path(client::config().APPL_DIR) / "known_hosts"; }
    static std::string hostEntry(const std::string& key) {
        return "[127.0.0.1]:" + std::to_string(sshd->port) + " " + key + "\n";
    }
    static void writeUserKnownHosts(const std::string& key) {
        fs::create_directories(sshDir());
        std::ofstream(sshDir() / "known_hosts") << hostEntry(key);
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::pair<std::shared_ptr<ForwardThread>, int> open(double waitTime = 30,
                                                               std::optional<int> redirectPort = std::nullopt,
                                                               const std::string& password = {}) {
        auto opening = client::forward::forward(
            "127.0.0.1", sshd->port, sshd->user, password.empty() ? sshd->password : password, "127.0.0.1",
            redirectPort.value_or(target->port()), std::nullopt, client::forward::WaitTime(waitTime));
        opened.push_back(opening.first);
        return opening;
    }
    static void stopAndJoin(const std::shared_ptr<ForwardThread>& thread) {
        thread->stop();
        ASSERT_TRUE(thread->join(10));
    }
    // Polls `condition` for up to `limit`.
    template <typename F> static bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    static inline peers::Suite* suite = nullptr;
    static inline peers::Sshd* sshd = nullptr;
    static inline peers::Target* target = nullptr;
    static inline std::shared_ptr<peers::LogCapture> capture;
    static inline std::vector<std::weak_ptr<ForwardThread>> opened; // by open(), this case
};

TEST_F(ForwardTest, RelaysBulkDataBothWaysIntactAndLogsTheTunnel) {
    auto [thread, port] = open();
    ASSERT_EQ(thread->status(), 1);
    EXPECT_GE(port, 40000);
    EXPECT_LE(port, 49999);
    EXPECT_EQ(thread->localPort(), port);
    EXPECT_TRUE(capture->has("Connecting to 127.0.0.1:" + std::to_string(sshd->port) + " using " +
                                 sshd->user +
                                 "/***** redirecting to 127.0.0.1:" + std::to_string(target->port()) +
                                 ", listening on 127.0.0.1:" + std::to_string(port),
                             client::log::DEBUG));
    EXPECT_TRUE(capture->has("Connecting to ssh host 127.0.0.1:" + std::to_string(sshd->port) + " ..."));
    EXPECT_TRUE(capture->has("Wait Time: 30.0"));

    // Upload (ending with a half-close whose answer must still come back), download with a slow start,
    // and an echo, all at once over the one SSH connection.
    const size_t size = 64u << 20;
    auto up = std::async(std::launch::async, [&] { return peers::upload(port, size); });
    auto down = std::async(std::launch::async, [&] { return peers::download(port, size, 4u << 20); });
    auto echo = std::async(std::launch::async, [&] {
        int fd = peers::openEcho(port);
        bool same = fd >= 0;
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 8 && same; ++i) {
            block[size_t(i)] = char('a' + i);
            same = peers::echoOnce(fd, block) == block;
        }
        int local = peers::localPortOf(fd);
        ::close(fd);
        return std::make_pair(same, local);
    });
    auto [answer, sent] = up.get();
    EXPECT_EQ(answer, sent);
    EXPECT_TRUE(down.get());
    auto [echoed, echoPort] = echo.get();
    EXPECT_TRUE(echoed);

    const std::string tail = " -> ('127.0.0.1', " + std::to_string(sshd->port) + ") -> ('127.0.0.1', " +
                             std::to_string(target->port()) + ")";
    EXPECT_TRUE(
        capture->has("Connected!  Tunnel open ('127.0.0.1', " + std::to_string(echoPort) + ")" + tail));
    EXPECT_TRUE(eventually(
        [&] { return capture->has("Tunnel closed from ('127.0.0.1', " + std::to_string(echoPort) + ")"); }));
    EXPECT_TRUE(eventually([&] { return thread->currentConnections == 0; }));
    EXPECT_EQ(capture->count("Tunnel closed from"), 3);
    EXPECT_FALSE(capture->anyContains(sshd->password));
    stopAndJoin(thread);
    EXPECT_EQ(thread->client(), nullptr);
}

TEST_F(ForwardTest, CloneSharesOneConnectionUntilTheLastHolderStops) {
    int loginsBefore = sshd->acceptedLogins();
    auto [first, firstPort] = open();
    ASSERT_EQ(first->status(), 1);
    auto connection = first->client();
    auto [second, secondPort] = first->clone("127.0.0.1", target->port());
    ASSERT_EQ(second->status(), 1);
    EXPECT_NE(firstPort, secondPort);
    EXPECT_EQ(second->client(), connection);
    EXPECT_EQ(connection->useCount(), 2);
    EXPECT_EQ(second->waitTime.text(), first->waitTime.text());

    // One open connection through the clone survives the stop of the first forward.
    int held = peers::openEcho(secondPort);
    EXPECT_EQ(peers::echoOnce(held, "before"), "before");
    stopAndJoin(first);
    EXPECT_EQ(first->client(), nullptr);
    EXPECT_EQ(connection->useCount(), 1);
    EXPECT_EQ(peers::connectLocal(firstPort), -1);
    EXPECT_EQ(peers::echoOnce(held, "after"), "after");
    EXPECT_TRUE(peers::download(secondPort, 1 << 20));
    EXPECT_THROW(first->clone("127.0.0.1", target->port()), client::Error);
    EXPECT_EQ(sshd->acceptedLogins(), loginsBefore + 1);

    // The second stop closes the SSH connection and ends the open relay.
    stopAndJoin(second);
    EXPECT_EQ(connection->useCount(), 0);
    EXPECT_EQ(peers::readToEnd(held), "");
    ::close(held);
    EXPECT_EQ(second->currentConnections, 0);

    capture->clear();
    second->stop(); // harmless again
    EXPECT_TRUE(capture->records().empty());
}

TEST_F(ForwardTest, IdleForwardStopsAfterWaitTime) {
    auto [thread, port] = open(0.3);
    ASSERT_EQ(thread->status(), 1);
    auto connection = thread->client();
    ASSERT_TRUE(thread->join(10)) << "the idle forward did not stop after its wait time";
    EXPECT_TRUE(capture->has("Timer fnc: 0", client::log::DEBUG));
    EXPECT_TRUE(capture->has("Wait Time: 0.3"));
    EXPECT_EQ(connection->useCount(), 0);
    EXPECT_EQ(thread->client(), nullptr);
    EXPECT_EQ(peers::connectLocal(port), -1);
}

TEST_F(ForwardTest, OpenConnectionKeepsIdleForwardUntilTheLastOneCloses) {
    auto [thread, port] = open(0.3);
    ASSERT_EQ(thread->status(), 1);
    int first = peers::openEcho(port);
    EXPECT_EQ(peers::echoOnce(first, "one"), "one");
    ASSERT_TRUE(eventually([&] { return capture->has("Timer fnc: 1"); }));
    EXPECT_TRUE(thread->stoppable);
    EXPECT_TRUE(thread->isAlive());

    // Still serving after the idle time: a further connection is relayed.
    int second = peers::openEcho(port);
    EXPECT_EQ(peers::echoOnce(second, "two"), "two");
    ::close(first);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(thread->isAlive());
    ::close(second);
    ASSERT_TRUE(thread->join(10));
    EXPECT_EQ(thread->currentConnections, 0);
    EXPECT_EQ(thread->client(), nullptr);
}

TEST_F(ForwardTest, StopEndsOpenRelaysAtOnce) {
    // Once with the SSH connection closing along, once with a clone that keeps it open.
    for (bool withClone : {false, true}) {
        SCOPED_TRACE(withClone ? "clone keeps the connection" : "last holder");
        capture->clear();
        auto [thread, port] = open();
        std::shared_ptr<ForwardThread> clone;
        if (withClone) clone = thread->clone("127.0.0.1", target->port()).first;
        int fd = peers::openEcho(port);
        EXPECT_EQ(peers::echoOnce(fd, "hello"), "hello");
        int local = peers::localPortOf(fd);
        auto started = std::chrono::steady_clock::now();
        stopAndJoin(thread);
        EXPECT_EQ(peers::readToEnd(fd), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        ::close(fd);
        EXPECT_TRUE(capture->has("Tunnel closed from ('127.0.0.1', " + std::to_string(local) + ")"));
        EXPECT_EQ(thread->currentConnections, 0);
        EXPECT_EQ(capture->count("Exception stopping"), 0);
        if (clone) stopAndJoin(clone);
    }
}

TEST_F(ForwardTest, StopGivesUpAChannelTheServerHasNotAnswered) {
    UnansweredPort unanswered;
    auto [thread, port] = open(30, unanswered.port());
    ASSERT_EQ(thread->status(), 1);
    // The clone keeps the SSH connection open after the stop.
    auto [clone, clonePort] = thread->clone("127.0.0.1", target->port());
    const int fillers = connectingTo(unanswered.port()); // the queue's own fillers may still be waiting
    int fd = peers::connectLocal(port);
    ASSERT_TRUE(eventually([&] { return thread->currentConnections == 1; }));
    ASSERT_TRUE(eventually([&] { return connectingTo(unanswered.port()) > fillers; }))
        << "the server tries the target: the channel request has arrived";

    auto started = std::chrono::steady_clock::now();
    thread->stop();
    EXPECT_TRUE(thread->join(5)) << "the stopped forward waits for the server's connect time-out";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(thread->currentConnections, 0);
    EXPECT_EQ(peers::readToEnd(fd), "");
    ::close(fd);
    EXPECT_TRUE(capture->has("Incoming request to 127.0.0.1:" + std::to_string(unanswered.port()) + " failed",
                             client::log::ERROR));

    // The shared connection carries on for the clone.
    int echo = peers::openEcho(clonePort);
    EXPECT_EQ(peers::echoOnce(echo, "still there"), "still there");
    ::close(echo);
    stopAndJoin(clone);
}

TEST_F(ForwardTest, ManyForwardsGiveBackEveryDescriptorAndThread) {
    const int unreachable = closedPort();
    auto cycle = [&](int i) {
        switch (i % 6) {
        case 0: // a relay that ends before the stop
        case 1: // a relay that the stop ends
        {
            auto [thread, port] = open();
            ASSERT_EQ(thread->status(), 1) << capture->records().back().error;
            int fd = peers::openEcho(port);
            EXPECT_EQ(peers::echoOnce(fd, "x"), "x");
            if (i % 6 == 0) ::close(fd);
            thread->stop();
            EXPECT_TRUE(thread->join(10));
            if (i % 6 == 1) {
                EXPECT_EQ(peers::readToEnd(fd), "");
                ::close(fd);
            }
            break;
        }
        case 2: { // clones over the same connection, each with a relay, stopped before their source
            auto [thread, port] = open();
            for (int c = 0; c < 4; ++c) {
                auto [clone, clonePort] = thread->clone("127.0.0.1", target->port());
                int fd = peers::openEcho(clonePort);
                EXPECT_EQ(peers::echoOnce(fd, "y"), "y");
                if (c % 2) ::close(fd);
                stopAndJoin(clone);
                if (c % 2 == 0) ::close(fd);
            }
            stopAndJoin(thread);
            break;
        }
        case 3: { // a channel that the server refuses
            auto [thread, port] = open(30, unreachable);
            int fd = peers::connectLocal(port);
            EXPECT_EQ(peers::readToEnd(fd), "");
            ::close(fd);
            stopAndJoin(thread);
            break;
        }
        case 4:   // a refused log-in
        case 5: { // an unreachable server
            auto [thread, port] =
                client::forward::forward("127.0.0.1", i % 6 == 4 ? sshd->port : unreachable, sshd->user,
                                         i % 6 == 4 ? "not-the-password" : sshd->password, "127.0.0.1",
                                         target->port(), std::nullopt, 30);
            EXPECT_EQ(thread->status(), 2);
            EXPECT_TRUE(thread->join(10));
            break;
        }
        }
    };
    // One round first: what is made once per process (resolver, crypto, log files) is no leak.
    for (int i = 0; i < 6; ++i)
        cycle(i);
    auto before = kvmr::test::ProcessUsage::steady();
    // Three hundred forwards and clones in all, a hundred and fifty log-ins.
    for (int i = 0; i < 180 && !HasFailure(); ++i)
        cycle(i);
    EXPECT_EQ(kvmr::test::ProcessUsage::settleTo(before).text(), before.text());
}

TEST_F(ForwardTest, ChannelFailuresCloseOnlyThatConnection) {
    // A target port where nothing listens: the server refuses the channel.
    const int closedPort = ::closedPort();
    auto [thread, port] = open(30, closedPort);
    int fd = peers::connectLocal(port);
    EXPECT_EQ(peers::readToEnd(fd), "");
    ::close(fd);
    EXPECT_TRUE(eventually([&] {
        return capture->has("Incoming request to 127.0.0.1:" + std::to_string(closedPort) +
                                " was rejected by the SSH server.",
                            client::log::ERROR);
    }));
    EXPECT_TRUE(eventually([&] { return thread->currentConnections == 0; }));

    // A local client that resets mid-relay: no closing line for it, the count still comes back.
    auto [echoThread, echoPort] = thread->clone("127.0.0.1", target->port());
    int reset = peers::openEcho(echoPort);
    EXPECT_EQ(peers::echoOnce(reset, "ping"), "ping");
    int local = peers::localPortOf(reset);
    peers::resetClose(reset);
    EXPECT_TRUE(eventually([&] { return echoThread->currentConnections == 0; }));
    EXPECT_FALSE(capture->has("Tunnel closed from ('127.0.0.1', " + std::to_string(local) + ")"));
    EXPECT_TRUE(peers::download(echoPort, 1 << 20));
    stopAndJoin(thread);
    stopAndJoin(echoThread);
}

TEST_F(ForwardTest, FailedLoginsEndInStatusTwoWithoutListening) {
    // A peer that accepts and never says a word.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(silent, 8);
    int silentPort = peers::localPortOf(silent);
    const int closedPort = ::closedPort();
    struct Case {
        const char* name;
        int sshPort;
        std::string password;
    } cases[] = {
        {"wrong password", sshd->port, "not-the-password"},
        {"silent peer", silentPort, sshd->password},
        {"closed port", closedPort, sshd->password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture->clear();
        auto started = std::chrono::steady_clock::now();
        auto [thread, port] = client::forward::forward("127.0.0.1", c.sshPort, sshd->user, c.password,
                                                       "127.0.0.1", target->port(), std::nullopt, 30);
        EXPECT_EQ(thread->status(), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
        EXPECT_TRUE(capture->has("Exception connecting: ", client::log::ERROR));
        EXPECT_TRUE(thread->join(5));
        EXPECT_EQ(peers::connectLocal(port), -1);
        EXPECT_FALSE(capture->anyContains(c.password));
        EXPECT_EQ(thread->client()->useCount(), 0);

        // A clone of it fails as well instead of listening without relaying.
        auto [clone, clonePort] = thread->clone("127.0.0.1", target->port());
        EXPECT_EQ(clone->status(), 2);
        EXPECT_EQ(peers::connectLocal(clonePort), -1);
        thread->stop();
        EXPECT_TRUE(capture->has("Exception stopping", client::log::ERROR));
    }
    ::close(silent);
}

// With all but two ports of the range taken, forward and clone, drawing their ports, find the two free ones
// and the log names the port the forward listens on.
TEST_F(ForwardTest, DrawnPortsThatAreTakenGiveWayToFreeOnes) {
    auto range = std::make_unique<HeldPortRange>(2);
    if (!range->complete()) GTEST_SKIP() << "needs about 10000 descriptors to hold the port range";
    auto [thread, port] = open();
    ASSERT_EQ(thread->status(), 1);
    auto [clone, clonePort] = thread->clone("127.0.0.1", target->port());
    ASSERT_EQ(clone->status(), 1);
    for (int p : {port, clonePort}) {
        EXPECT_FALSE(range->holds(p)) << p;
        EXPECT_GE(p, 40000);
        EXPECT_LE(p, 49999);
    }
    range.reset(); // the ports go back to the machine at once
    EXPECT_NE(port, clonePort);
    EXPECT_EQ(thread->localPort(), port);
    EXPECT_TRUE(capture->has("listening on 127.0.0.1:" + std::to_string(port), client::log::DEBUG));
    for (int p : {port, clonePort}) {
        int fd = peers::openEcho(p);
        EXPECT_EQ(peers::echoOnce(fd, "free"), "free");
        ::close(fd);
    }
    stopAndJoin(clone);
    stopAndJoin(thread);
}

// AES-GCM goes first on a CPU with AES instructions; a server without it still agrees on chacha20.
TEST_F(ForwardTest, CipherIsTheFastestBothSidesHave) {
#if defined(__x86_64__) || defined(__i386__)
    const bool aes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#else
    const bool aes = false;
    GTEST_SKIP() << "the CPU's AES instructions are looked up on x86 here";
#endif
    auto ciphers = [&](const peers::Sshd& server) {
        auto settings = client::forward::defaultLoginSettings();
        settings.host = "127.0.0.1";
        settings.port = server.port;
        settings.user = server.user;
        settings.password = server.password;
        auto session = client::forward::login(settings, nullptr);
        return std::string(ssh_get_cipher_out(session.get())) + " " + ssh_get_cipher_in(session.get());
    };
    const std::string chacha = "chacha20-poly1305@openssh.com";
    EXPECT_EQ(ciphers(*sshd), aes ? "aes128-gcm@openssh.com aes128-gcm@openssh.com" : chacha + " " + chacha);

    peers::Sshd chachaOnly((suite->scratch / "sshd-chacha").string(), "--cipher " + chacha);
    std::ofstream(sshDir() / "known_hosts", std::ios::app)
        << "[127.0.0.1]:" << chachaOnly.port << " " << chachaOnly.hostKey << "\n";
    EXPECT_EQ(ciphers(chachaOnly), chacha + " " + chacha);
}

TEST_F(ForwardTest, TakenLocalPortIsStatusTwoAndFreesTheConnection) {
    peers::Target occupant; // any listener on a known port
    auto [thread, port] = client::forward::forward("127.0.0.1", sshd->port, sshd->user, sshd->password,
                                                   "127.0.0.1", target->port(), occupant.port(), 30);
    EXPECT_EQ(thread->status(), 2);
    EXPECT_EQ(port, occupant.port());
    EXPECT_TRUE(capture->has("Exception listening: ", client::log::ERROR));
    EXPECT_TRUE(thread->join(5));
    EXPECT_EQ(thread->client()->useCount(), 0);
}

TEST_F(ForwardTest, HostKeysAreCheckedAndUnknownOnesRecordedInOurOwnFile) {
    auto connectStatus = [&] {
        capture->clear();
        auto [thread, port] = open();
        int status = thread->status();
        if (status == 1) stopAndJoin(thread);
        return status;
    };
    const std::string entry = hostEntry(sshd->hostKey);

    // A key that differs from the user's record is refused.
    writeUserKnownHosts(sshd->otherKey);
    EXPECT_EQ(connectStatus(), 2);
    EXPECT_TRUE(capture->anyContains("has changed"));
    EXPECT_FALSE(fs::exists(ownKnownHosts()));

    // Unknown everywhere: accepted once with a warning and recorded in our own file only.
    fs::remove_all(sshDir());
    EXPECT_EQ(connectStatus(), 1);
    EXPECT_TRUE(capture->has("SHA256:", client::log::WARNING));
    EXPECT_EQ(readFile(ownKnownHosts()), entry);
    EXPECT_EQ(fs::status(ownKnownHosts()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(sshDir()));

    // Next time the record decides, silently.
    EXPECT_EQ(connectStatus(), 1);
    EXPECT_EQ(capture->count("", client::log::WARNING), 0);
    EXPECT_EQ(readFile(ownKnownHosts()), entry);

    // A changed key against our own record is refused as well.
    std::ofstream(ownKnownHosts()) << hostEntry(sshd->otherKey);
    EXPECT_EQ(connectStatus(), 2);

    // The user's record wins over ours and is never written.
    writeUserKnownHosts(sshd->hostKey);
    EXPECT_EQ(connectStatus(), 1);
    EXPECT_EQ(readFile(sshDir() / "known_hosts"), entry);
}

TEST_F(ForwardTest, ChildProcessesInheritNoSocket) {
    auto [thread, port] = open();
    int fd = peers::openEcho(port);
    EXPECT_EQ(peers::echoOnce(fd, "x"), "x");

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"/bin/ls", "-l", "/proc/self/fd", nullptr};
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string listing = peers::readToEnd(out[0]);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("eventfd"), std::string::npos) << listing;

    ::close(fd);
    stopAndJoin(thread);
}

} // namespace

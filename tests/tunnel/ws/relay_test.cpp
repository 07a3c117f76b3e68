// Both relay classes through real WebSocket servers: websockify (ws and wss) in front of a TCP target, and a
// python3-websockets server for the cases that need control over the server.

#include "client/core/threads.h"
#include "client/tunnel/ws/wstunnel.h"
#include "peers.h"
#include "support/processusage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace client::wstunnel;
using namespace wstest;

namespace {

// One relay implementation under test: the class tunnels are opened with, and whether it is the
// event-driven one, which picks the expected log lines, statuses and handshake fields below.
struct Variant {
    const RelayClass* relayClass;
    bool eventDriven;
};

// Gives each instantiation its test-name suffix, Select or EventDriven; HandshakeAndFrames also
// uses it to name its record file.
std::string variantName(const ::testing::TestParamInfo<Variant>& info) {
    return info.param.eventDriven ? "EventDriven" : "Select";
}

// The Lomond relay is the event-driven variant and the websocket one is the select variant; every
// TEST_P runs once for each.
const Variant variants[] = {{&WSTunnelLomondThread::relayClass, true},
                            {&WSTunnelWebsocketThread::relayClass, false}};

// Peers shared by every test of this program: a target behind websockify, plain and TLS.
struct Peers {
    // Declared first because members are built in declaration order: plain and tls read
    // target.port when they start.
    Target target;
    Websockify plain{target.port};
    Websockify tls{target.port, std::string("server")};
    // A function-local static, so the target and both websockify processes start on the first test
    // that asks and stay up for the rest of the program.
    static Peers& get() {
        static Peers peers;
        return peers;
    }
};

class Tunnel : public ::testing::TestWithParam<Variant> {
  protected:
    // Each test starts with an empty log, so waitFor and count see only its own lines.
    void SetUp() override { LogCapture::instance().clear(); }
    // The order matters. Listeners close first so no new relay starts. Then the local sockets
    // close, which ends the relays. Only then does joinThreads wait for them; joining before
    // closing the sockets would block.
    void TearDown() override {
        closeListeners();
        for (int fd : open_)
            ::close(fd);
        // Every relay ends once its local connection has: this waits for all of them.
        client::script::joinThreads();
    }

    // Opens a listening tunnel to `url` with the variant's relay class and returns its local port.
    // The listener is kept so that TearDown or closeListeners can close it. EXPECT is used rather
    // than ASSERT because gtest's ASSERT needs a void function.
    long long tunnel(const std::string& url, Timeout timeout = Timeout(30LL)) {
        auto handle = openTunnel(*GetParam().relayClass, url, std::nullopt, timeout);
        EXPECT_TRUE(handle.thread->isStatus(STATUS_LISTENING));
        listeners_.push_back(handle.thread);
        return handle.port;
    }
    // Every local socket goes into open_ so that TearDown closes it; a test that closes one itself
    // must remove it from there.
    int connectLocal(long long port) {
        int fd = connectTo(int(port));
        open_.push_back(fd);
        return fd;
    }
    void closeListeners() {
        for (auto& listener : listeners_)
            listener->close();
    }

    std::vector<std::shared_ptr<SocketThread>> listeners_;
    std::vector<int> open_;
};

// Sends `size` random bytes through an echoing target while reading the echo; true when it came back whole.
bool echoes(int fd, std::size_t size) {
    std::string data = randomBytes(size);
    bool sent = false;
    // The write runs on its own thread because a large send into an echo would fill the buffers
    // both ways and stall if nothing read the echo meanwhile.
    std::thread writer([&] {
        try {
            sendAll(fd, data);
            sent = true;
        } catch (const std::exception&) {
        }
    });
    std::string back = recvExact(fd, size);
    if (back.size() < size) ::shutdown(fd, SHUT_RDWR); // wakes a writer stuck in a full buffer
    writer.join();
    // Needs equal size and equal hash, so a short read, a failed send or any changed byte gives
    // false.
    return sent && back.size() == size && sha256Hex(back) == sha256Hex(data);
}

} // namespace

TEST_P(Tunnel, BulkTransfersArriveIntact) {
    // 16 << 20 is 16777216 bytes, 16 MiB in each direction.
    constexpr std::size_t SIZE = 16 << 20;
    for (const Websockify* server : {&Peers::get().plain, &Peers::get().tls}) {
        SCOPED_TRACE(server->url("localhost"));
        // Uses "localhost" rather than the address, so the URL needs a name lookup.
        long long port = tunnel(server->url("localhost"));

        int up = connectLocal(port);
        std::string data = randomBytes(SIZE);
        // With the sink command the target reads SIZE bytes and answers with their SHA-256 as a
        // line, which is checked against the hash of what was sent.
        sendAll(up, "sink " + std::to_string(SIZE) + "\n");
        sendAll(up, data);
        EXPECT_EQ(recvLine(up), sha256Hex(data)) << "upload";

        int down = connectLocal(port);
        // With the source command the target sends SIZE bytes and then their hash, so the download
        // is checked against the hash of what actually arrived.
        sendAll(down, "source " + std::to_string(SIZE) + "\n");
        std::string received = recvExact(down, SIZE);
        EXPECT_EQ(received.size(), SIZE);
        EXPECT_EQ(recvLine(down), sha256Hex(received)) << "download";

        int both = connectLocal(port);
        // Echo mode carries 16 MiB both ways at once, which the writer thread in echoes makes
        // possible.
        sendAll(both, "echo\n");
        EXPECT_TRUE(echoes(both, SIZE)) << "both ways at once";
    }
}

TEST_P(Tunnel, FiftyParallelConnections) {
    for (const Websockify* server : {&Peers::get().plain, &Peers::get().tls}) {
        SCOPED_TRACE(server->url());
        long long port = tunnel(server->url());
        std::vector<std::thread> clients;
        std::atomic<int> intact{0};
        for (int i = 0; i < 50; ++i) {
            // Connections open here on the main thread because open_ is a plain vector that the
            // client threads must not touch.
            int fd = connectLocal(port);
            clients.emplace_back([fd, &intact] {
                sendAll(fd, "echo\n");
                // 1 << 20 is 1 MiB per connection; intact is atomic because all 50 threads count
                // into it.
                if (echoes(fd, 1 << 20)) ++intact;
            });
        }
        for (auto& client : clients)
            client.join();
        EXPECT_EQ(intact, 50);
    }
}

TEST_P(Tunnel, RelaysOutliveTheListener) {
    // A 0.3 s timeout lets the listener end by itself, while the connection made right after keeps
    // its relay.
    long long port = tunnel(Peers::get().plain.url(), Timeout(0.3));
    int fd = connectLocal(port);
    sendAll(fd, "echo\n");
    EXPECT_TRUE(echoes(fd, 1000));
    // join waits for the listener's own end; after it the status must be STATUS_CLOSE and the port
    // must refuse new connections.
    listeners_.front()->join();
    EXPECT_TRUE(listeners_.front()->isStatus(STATUS_CLOSE));
    EXPECT_FALSE(portAccepts(int(port)));
    EXPECT_TRUE(echoes(fd, 1 << 20)) << "the relay goes on after its listener has closed";
}

TEST_P(Tunnel, EachTunnelKeepsItsUrl) {
    Target a("A"), b("B");
    Websockify serverA(a.port), serverB(b.port);
    // Two tunnels go to two websockify servers whose targets answer A and B. Visiting A again
    // after B shows that opening the second tunnel left the first one's URL alone.
    long long portA = tunnel(serverA.url());
    long long portB = tunnel(serverB.url());
    for (auto [port, name] : {std::pair{portA, "A"}, std::pair{portB, "B"}, std::pair{portA, "A"}}) {
        int fd = connectLocal(port);
        sendAll(fd, "name\n");
        EXPECT_EQ(recvLine(fd), name);
    }
    // Listeners close here, before a, b and their websockify servers are destroyed at the end of
    // the body; TearDown runs only after that.
    closeListeners();
}

TEST_P(Tunnel, UnverifiedServersAreRefused) {
    // Two refused certificates: one made for the wrong name and one the client does not trust.
    for (const char* cert : {"wrongname", "untrusted"}) {
        SCOPED_TRACE(cert);
        // Cleared on every round so that waitFor cannot match the previous certificate's line.
        LogCapture::instance().clear();
        Websockify server(Peers::get().target.port, std::string(cert));
        long long port = tunnel(server.url());
        int fd = connectLocal(port);
        sendAll(fd, "name\n");
        // A value means the relay closed the local side within the limit; an empty string means
        // not even the name reply came back.
        auto rest = recvUntilClosed(fd);
        ASSERT_TRUE(rest.has_value()) << "the local connection is closed";
        EXPECT_EQ(*rest, "") << "nothing reaches the target";
        EXPECT_TRUE(LogCapture::instance().waitFor("certificate verify failed"));
        // The listener closes before `server` is destroyed at the end of this round.
        closeListeners();
    }
}

TEST_P(Tunnel, UnreachableServerClosesTheConnection) {
    auto [a, b] = tcpPair(); // b's port is closed once the pair has gone
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(b, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(a);
    ::close(b);
    // That address was just bound and freed, so the relay's connect is refused, and the relay must
    // close the local connection and log why.
    long long port = tunnel("ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    int fd = connectLocal(port);
    EXPECT_TRUE(recvUntilClosed(fd).has_value());
    EXPECT_TRUE(LogCapture::instance().waitFor("Connection refused"));
    closeListeners();
}

TEST_P(Tunnel, ManyTunnelsGiveBackEveryDescriptorAndThread) {
    WsServer server;
    Websockify untrusted(Peers::get().target.port, std::string("untrusted"));
    const int unreachable = freePort();
    struct Kind {
        std::string url;
        bool relays; // else the relay closes the local connection by itself
    };
    const Kind kinds[] = {
        {server.url("/echo"), true},      // the local side closes
        {server.url("/echo"), true},      // the local side half-closes
        {server.url("/close"), false},    // the server closes
        {server.url("/badproto"), false}, // a handshake the relay refuses
        {"ws://127.0.0.1:" + std::to_string(unreachable) + "/", false},
        {Peers::get().tls.url(), true},
        {untrusted.url(), false}, // a certificate the relay refuses
    };
    // Runs one tunnel's whole life, with i choosing a kind in turn. Each cycle closes and joins
    // its listener and all relays, so nothing of it remains when usage is measured.
    auto cycle = [&](int i) {
        const std::size_t k = std::size_t(i) % std::size(kinds);
        auto handle = openTunnel(*GetParam().relayClass, kinds[k].url, std::nullopt, Timeout(30LL));
        ASSERT_TRUE(handle.thread->isStatus(STATUS_LISTENING));
        int fd = connectTo(int(handle.port));
        if (kinds[k].relays) {
            // Index 5 goes through websockify to the target, which needs the echo command first;
            // the test server's /echo echoes without one.
            if (k == 5) sendAll(fd, "echo\n");
            sendAll(fd, "x");
            EXPECT_EQ(recvExact(fd, 1), "x");
            // Index 1 half-closes its write side and expects the relay to end the other direction
            // as well.
            if (k == 1) {
                ::shutdown(fd, SHUT_WR);
                EXPECT_TRUE(recvUntilClosed(fd).has_value());
            }
        } else {
            EXPECT_TRUE(recvUntilClosed(fd).has_value()) << kinds[k].url;
        }
        ::close(fd);
        handle.thread->close();
        handle.thread->join();
        client::script::joinThreads(); // the relays end with their local connections
    };
    // One round first: what is made once per process (resolver, TLS context) is no leak.
    for (int i = 0; i < int(std::size(kinds)); ++i)
        cycle(i);
    // A snapshot taken after the warm-up round; descriptors and threads counted after 330 more
    // cycles must equal it.
    auto before = kvmr::test::ProcessUsage::steady();
    // Three hundred tunnels through the quick server, a few dozen through websockify over TLS.
    for (int i = 0; i < 300 && !HasFailure(); ++i)
        cycle(i % 5);
    for (int i = 0; i < 30 && !HasFailure(); ++i)
        cycle(5 + i % 2);
    EXPECT_EQ(kvmr::test::ProcessUsage::settleTo(before).text(), before.text());
}

// However the local side ends, the relay ends both directions and says why.
TEST_P(Tunnel, LocalEnds) {
    WsServer server;
    struct Case {
        const char* what;
        std::function<void(int)> end;
        std::string line;
    } cases[] = {
        {"a half-close", [](int fd) { ::shutdown(fd, SHUT_WR); }, "Client closed the connection"},
        {"a reset",
         [this](int fd) {
             // l_onoff 1 with l_linger 0 makes close send a reset instead of a FIN.
             linger hard{1, 0};
             ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
             ::close(fd);
             // The descriptor is already closed, so it leaves open_: TearDown must not close that
             // number again, and the check below skips this case.
             open_.erase(std::find(open_.begin(), open_.end(), fd));
         },
         GetParam().eventDriven ? "WStunnel error: [104] Connection reset by peer"
                                : "Connection reset by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::instance().clear();
        long long port = tunnel(server.url("/echo"));
        int fd = connectLocal(port);
        sendAll(fd, "before");
        EXPECT_EQ(recvExact(fd, 6), "before");
        c.end(fd);
        EXPECT_TRUE(LogCapture::instance().waitFor(c.line));
        // Only the half-close case still holds the socket, and there the relay must close the
        // direction towards it as well.
        if (std::find(open_.begin(), open_.end(), fd) != open_.end()) {
            EXPECT_TRUE(recvUntilClosed(fd).has_value()) << "the direction towards the local side ends too";
        }
        closeListeners();
    }
}

// What the server sees: subprotocol, Origin without user information, binary frames even under pings.
TEST_P(Tunnel, HandshakeAndFrames) {
    // The variant's name goes into the file name so the two instantiations record into different
    // files; the 0 is just the index field that TestParamInfo needs.
    std::string record = workDir() + "/record-" + variantName({GetParam(), 0}) + ".jsonl";
    WsServer server(record);
    // This URL carries user information, which must reach neither the log nor the Origin header.
    std::string withUser = "ws://user:secret@127.0.0.1:" + std::to_string(server.port) + "/ping";
    long long port = tunnel(withUser);
    int fd = connectLocal(port);
    // 8 << 20 is 8 MiB.
    EXPECT_TRUE(echoes(fd, 8 << 20)) << "intact while the server pings every 2 ms";
    ::close(fd);
    // The socket was closed just above, so open_ is emptied to keep TearDown from closing it
    // twice. Joining the relays ends the connection before the record is read.
    open_.clear();
    closeListeners();
    client::script::joinThreads();

    std::ifstream in(record);
    std::string line;
    bool sawHandshake = false;
    std::size_t frames = 0;
    // Each record line is one JSON object: the handshake has a protocol field, and every other
    // line is a frame with a type.
    while (std::getline(in, line)) {
        auto entry = nlohmann::json::parse(line);
        if (entry.contains("protocol")) {
            sawHandshake = true;
            EXPECT_EQ(entry["protocol"], "binary");
            // The event-driven relay sends no Origin; the select one sends scheme, host and port
            // with the user information left out.
            if (GetParam().eventDriven)
                EXPECT_TRUE(entry["origin"].is_null());
            else
                EXPECT_EQ(entry["origin"], "http://127.0.0.1:" + std::to_string(server.port));
        } else {
            ++frames;
            EXPECT_EQ(entry["type"], "binary");
        }
    }
    EXPECT_TRUE(sawHandshake);
    EXPECT_GT(frames, 0u);
    for (const auto& r : LogCapture::instance().records())
        EXPECT_EQ(r.message.find("secret"), std::string::npos) << r.message;
    // The connection line is logged exactly once, with the user information stripped from the URL.
    EXPECT_EQ(LogCapture::instance().count(
                  "WStunnel create connection ws://127.0.0.1:" + std::to_string(server.port) + "/ping"),
              1u);
}

// Server-side behaviours: each path of the test server, with what the local client must see.
TEST_P(Tunnel, ServerBehaviours) {
    WsServer server;
    const bool event = GetParam().eventDriven;
    struct Case {
        const char* path;
        std::string send;     // sent by the local client right after connecting
        std::string expected; // everything the local client receives until the relay closes
        bool closes;
    } cases[] = {
        {"/text", "", event ? "after" : "ignoredafter", false},
        {"/empty", "", "data", true},
        {"/close", "", "partial", true},
        {"/slow", "early", "early", false}, // sent before the handshake completed: kept, in order
        {"/dataping", "", std::string(300000, 'd'), false}, // nothing behind the message but a ping
        {"/noproto", "plain", "plain", false},
        {"/badproto", "refused", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture::instance().clear();
        long long port = tunnel(server.url(c.path));
        int fd = connectLocal(port);
        if (!c.send.empty()) sendAll(fd, c.send);
        // Closing cases read until the relay closes and compare everything received. The others
        // read exactly the expected number of bytes, because their relay stays open.
        if (c.closes) {
            auto all = recvUntilClosed(fd);
            ASSERT_TRUE(all.has_value());
            EXPECT_EQ(*all, c.expected);
        } else {
            EXPECT_EQ(recvExact(fd, c.expected.size()), c.expected);
        }
        // This holds only for the event-driven relay: after /empty, the data ends without the
        // server-close log line.
        if (event && std::string(c.path) == "/empty") {
            EXPECT_EQ(LogCapture::instance().count("WSclient closing or disconnected the connection"), 0u)
                << "an empty message ends the data without the closing line";
        }
        closeListeners();
    }
}

TEST_P(Tunnel, ServerCloseIsLogged) {
    WsServer server;
    long long port = tunnel(server.url("/close"));
    int fd = connectLocal(port);
    EXPECT_EQ(recvUntilClosed(fd), std::optional<std::string>("partial"));
    // The two relays log a server close with different lines.
    const char* line = GetParam().eventDriven ? "WSclient closing or disconnected the connection"
                                              : "WS closed the connection";
    EXPECT_TRUE(LogCapture::instance().waitFor(line));
    closeListeners();
}

TEST_P(Tunnel, StatusesOfOneRelay) {
    WsServer server;
    auto [ours, theirs] = tcpPair();
    // The relay is made directly on one end of a socket pair, without a listener, so the test
    // holds the other end and can watch every status change.
    auto relay = GetParam().relayClass->make(theirs, server.url("/echo"));
    std::mutex mutex;
    std::vector<int> seen{relay->getStatus()};
    auto last = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.back();
    };
    relay->start();
    // Polls every 1 ms and appends a status only when it differs from the last one seen, until
    // STATUS_CLOSE.
    std::thread watcher([&] {
        while (last() != STATUS_CLOSE) {
            int now = relay->getStatus();
            if (now != last()) {
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(now);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    sendAll(ours, "ping");
    EXPECT_EQ(recvExact(ours, 4), "ping");
    // Waits until the watcher has caught up with the current status, so the open relay's status is
    // in `seen` before the close.
    EXPECT_TRUE(eventually([&] { return last() == relay->getStatus(); }))
        << "the watcher sees the open relay";
    ::close(ours);
    // Closing our end ends the relay; the watcher stops once it sees STATUS_CLOSE.
    watcher.join();
    if (GetParam().eventDriven)
        EXPECT_EQ(seen, (std::vector<int>{STATUS_INIT, STATUS_CONNECTING, STATUS_CLOSE}));
    else
        EXPECT_EQ(seen, (std::vector<int>{STATUS_INIT, STATUS_CLOSE}));
    // Only the select variant's log starts with this warning.
    if (!GetParam().eventDriven) {
        auto records = LogCapture::instance().records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().message, "Uses WSTunnelWebsocketThread. HTTPS may not work!");
    }
}

// Each TEST_P runs for both variants, named by variantName.
INSTANTIATE_TEST_SUITE_P(Variants, Tunnel, ::testing::ValuesIn(variants), variantName);

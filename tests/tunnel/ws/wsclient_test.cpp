// The WebSocket client under the relays: URL rules and the opening handshake's checks.

#include "client/core/error.h"
#include "client/tunnel/ws/wsclient.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <thread>

using namespace client::wsclient;
using namespace wstest;

// Each row shows a rule. The scheme is matched without case. ws defaults to port 80 and wss to
// 443. A missing path becomes "/". The fragment leaves the target. User information leaves the
// redacted text. Origin maps ws to http and wss to https, keeping a port as written.
TEST(WsUrl, Parts) {
    struct Case {
        std::string text, host, port, hostField, target, redacted, origin;
        bool secure;
    } cases[] = {
        {"ws://127.0.0.1:6080/", "127.0.0.1", "6080", "127.0.0.1:6080", "/", "ws://127.0.0.1:6080/",
         "http://127.0.0.1:6080", false},
        {"WSS://Host.Example/a/b?token=1#frag", "Host.Example", "443", "Host.Example", "/a/b?token=1",
         "WSS://Host.Example/a/b?token=1#frag", "https://Host.Example", true},
        {"wss://user:pw@h.example:443?x", "h.example", "443", "h.example", "/?x", "wss://h.example:443?x",
         "https://h.example:443", true},
        {"ws://[::1]:8080/p", "::1", "8080", "[::1]:8080", "/p", "ws://[::1]:8080/p", "http://[::1]:8080",
         false},
        {"ws://host", "host", "80", "host", "/", "ws://host", "http://host", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WsUrl url = WsUrl::parse(c.text);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.hostField, c.hostField);
        EXPECT_EQ(url.target, c.target);
        EXPECT_EQ(url.redacted, c.redacted);
        EXPECT_EQ(originOf(url), c.origin);
        EXPECT_EQ(url.secure, c.secure);
    }
    // hostIsAddress holds for a bracketed IPv6 literal and not for a name.
    EXPECT_TRUE(WsUrl::parse("ws://[::1]/").hostIsAddress);
    // An empty port after the colon takes the default, and the host field then carries no port.
    EXPECT_EQ(WsUrl::parse("wss://[2001:db8::ffff:192.0.2.1]:/").hostField, "[2001:db8::ffff:192.0.2.1]");
    EXPECT_FALSE(WsUrl::parse("ws://localhost/").hostIsAddress);
}

TEST(WsUrl, Refused) {
    for (const char* text :
         {"http://host/", "ws://", "ws://:80/", "ws://host:0/", "ws://host:65536/", "ws://host:8x/",
          "ws://[::1/", "ws://host/a b", "ws://host/\r\nX: y", "host:80",
          // brackets hold an IPv6 address and nothing else
          "wss://[example.com]/", "wss://[:0]:/", "ws://[127.0.0.1]/", "ws://[::1%eth0]/", "ws://[]/"}) {
        SCOPED_TRACE(text);
        // Every text must throw client::Error. The reasons are a wrong or missing scheme, an empty
        // host, a port of 0 or above 65535, a non-digit port, an unclosed bracket, a space or CR
        // LF, or brackets holding anything but a plain IPv6 address.
        EXPECT_THROW(WsUrl::parse(text), client::Error);
    }
}

TEST(WsUrl, UserInformationLeftOutOfAnyText) {
    // Only user information before the host is removed; an @ in the path stays.
    EXPECT_EQ(withoutUserInfo("ws://a:b@h:1/p@q"), "ws://h:1/p@q");
    EXPECT_EQ(withoutUserInfo("not a url@all"), "not a url@all");
    // Behind a slash too few or too many, where lenient parsers find it too.
    EXPECT_EQ(withoutUserInfo("ws:/a:b@h:1/p@q"), "ws:/h:1/p@q");
    EXPECT_EQ(withoutUserInfo("wss:///a:b@h"), "wss:///h");
    // With several @ signs, everything up to the last one before the host goes.
    EXPECT_EQ(withoutUserInfo("wss://x@y@h/"), "wss://h/");
}

namespace {

// Opens one connection to `url` and runs until the opening ends.
boost::system::error_code openOnce(const std::string& url, std::chrono::milliseconds timeout) {
    boost::asio::io_context io;
    WsOptions options;
    options.openTimeout = timeout;
    auto connection = makeWsConnection(io, WsUrl::parse(url), options);
    // Starts as would_block so that a handler which never ran is not read as success.
    boost::system::error_code result = boost::asio::error::would_block;
    connection->asyncOpen([&](const boost::system::error_code& ec) {
        result = ec;
        // Closing as soon as the open ends leaves the io_context no work, so run returns.
        connection->asyncClose([](const boost::system::error_code&) {});
    });
    io.run();
    return result;
}

} // namespace

TEST(WsConnection, OpeningHandshake) {
    WsServer server;
    // An empty error code converts to false, so EXPECT_FALSE means the open succeeded.
    EXPECT_FALSE(openOnce(server.url("/echo"), 5s));
    EXPECT_FALSE(openOnce(server.url("/noproto"), 5s)) << "a server may choose no subprotocol";
    EXPECT_EQ(openOnce(server.url("/badproto"), 5s), make_error_code(WsError::unexpectedSubprotocol));
    auto started = std::chrono::steady_clock::now();
    // With a 300 ms open timeout, a stalled handshake ends in timed_out well within 5 s.
    EXPECT_EQ(openOnce(server.url("/stall"), 300ms), boost::asio::error::timed_out)
        << "a server that never answers the handshake";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A server that goes away while the closing handshake waits for its answer ends the close at once.
TEST(WsConnection, CloseEndsWhenTheServerVanishes) {
    // Held by pointer so it can be destroyed while the close is pending.
    auto server = std::make_unique<WsServer>();
    boost::asio::io_context io;
    WsOptions options;
    options.openTimeout = 20s;
    auto connection = makeWsConnection(io, WsUrl::parse(server->url("/deaf")), options);
    boost::system::error_code opened = boost::asio::error::would_block;
    connection->asyncOpen([&](const boost::system::error_code& ec) { opened = ec; });
    io.run();
    ASSERT_FALSE(opened);
    // run returned when the open ended, so the context needs restart before it can run again.
    io.restart();
    char buffer[64];
    bool readDone = false, closeDone = false;
    connection->asyncReadSome(boost::asio::buffer(buffer),
                              [&](const boost::system::error_code&, std::size_t) { readDone = true; });
    connection->asyncClose([&](const boost::system::error_code&) { closeDone = true; });
    auto started = std::chrono::steady_clock::now();
    std::thread runner([&] { io.run(); });
    std::this_thread::sleep_for(200ms);
    // The server goes away 200 ms in, while the read and the close are still waiting.
    server.reset();
    runner.join();
    EXPECT_TRUE(readDone);
    EXPECT_TRUE(closeDone);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "nothing waits for the closing time-out";
}

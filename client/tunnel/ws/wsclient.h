#pragma once
// The WebSocket client under the tunnel relays: ws and wss URLs, the subprotocol "binary", binary messages,
// TLS with certificate and host-name verification against the system's authorities. Every operation is
// asynchronous and must be started on the thread that runs the connection's io_context: one thread drives
// one stream, so control frames the stream answers itself never interleave with a data frame.

#include "client/tools/urlsplit.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace client::wsclient {

// A parsed "ws://" or "wss://" URL. User information is accepted and dropped: it is never sent, logged or put
// into an Origin header.
struct WsUrl {
    bool secure = false;
    std::string host;      // IPv6 literals without brackets
    std::string port;      // the written port, or 80 / 443
    std::string authority; // host and port exactly as written, without user information
    std::string hostField; // the Host header: host, plus ":port" when the port is not the default
    std::string target;    // path and query ("/" when the URL has no path)
    std::string redacted;  // the whole URL without user information, for log lines
    bool hostIsAddress = false;

    // Throws client::Error "Invalid WebSocket URL" when the text is no ws/wss URL with a host.
    static WsUrl parse(const std::string& url);
};

using client::withoutUserInfo;

// "https://" for wss, "http://" for ws, followed by the URL's authority.
std::string originOf(const WsUrl& url);

struct WsOptions {
    std::optional<std::string> origin;
    // Bounds resolving, connecting and both handshakes together, and later the closing handshake.
    std::chrono::milliseconds openTimeout{30000};
};

// Errors of this layer that are no system, TLS or WebSocket error.
enum class WsError { unexpectedSubprotocol = 1 };
boost::system::error_code make_error_code(WsError e);

// The largest payload whose masked frame (8-byte header) leaves in one send: asio hands the socket at most
// 64 KiB per write call, so a 65535-byte message would leave as two sends, the second of 7 bytes.
constexpr std::size_t ONE_SEND_PAYLOAD = 65536 - 8;

class WsConnection {
  public:
    using Handler = std::function<void(const boost::system::error_code&)>;
    using IoHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

    virtual ~WsConnection() = default;

    // Resolves, connects (TCP_NODELAY), verifies TLS and completes the opening handshake, offering the one
    // subprotocol "binary"; a server that answers with another subprotocol is refused.
    virtual void asyncOpen(Handler handler) = 0;
    // Reads part of the next message into `buffer`; gotText() and isMessageDone() then describe it.
    virtual void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
    virtual bool gotText() const = 0;
    virtual bool isMessageDone() const = 0;
    // Sends `data` as one binary message.
    virtual void asyncWrite(boost::asio::const_buffer data, IoHandler handler) = 0;
    // Starts the closing handshake when the connection is open, else drops whatever is in progress. The
    // handler is called once everything is shut; it is never given an error.
    virtual void asyncClose(Handler handler) = 0;
    // True once the server's close frame has arrived (a read then fails with the end of the stream).
    virtual bool peerClosed() const = 0;
    virtual bool isOpen() const = 0;
};

std::unique_ptr<WsConnection> makeWsConnection(boost::asio::io_context& io, const WsUrl& url,
                                               const WsOptions& options);

} // namespace client::wsclient

namespace boost::system {
template <> struct is_error_code_enum<client::wsclient::WsError> : std::true_type {};
} // namespace boost::system

#include "client/tunnel/ws/wsclient.h"

#include "client/core/error.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace client::wsclient {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

// The only subprotocol offered; if the server chooses any other, compared case-insensitively, the
// open fails.
constexpr const char* SUBPROTOCOL = "binary";
// A relay message is at most 65535 bytes; with room for the largest frame header (14 bytes) as well, each
// message leaves as one frame in one send, header included.
constexpr std::size_t WRITE_BUFFER_BYTES = 65535 + 14;

// Converts through unsigned char, because std::tolower with a negative char value is undefined.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

[[noreturn]] void invalidUrl() {
    throw Error("Invalid WebSocket URL");
}

class WsErrorCategory : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "wsclient"; }
    std::string message(int value) const override {
        switch (static_cast<WsError>(value)) {
        case WsError::unexpectedSubprotocol:
            return "The server chose a subprotocol that was not offered";
        }
        return "WebSocket client error";
    }
};

// The process's one TLS client context: the system's authorities (SSL_CERT_FILE / SSL_CERT_DIR honoured) are
// loaded once; an SSL_CTX serves several connections and threads at once.
ssl::context& tlsContext() {
    // Built once, on first use, under C++ static-initialisation rules; TLS versions below 1.2 are
    // turned off and the server's certificate chain must verify.
    static ssl::context context = [] {
        ssl::context ctx(ssl::context::tls_client);
        ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        ctx.set_verify_mode(ssl::verify_peer);
        ctx.set_default_verify_paths();
        return ctx;
    }();
    return context;
}

// Plain and TLS streams differ only in what lies under the WebSocket layer.
struct PlainLayer {
    using Next = tcp::socket;
    static std::unique_ptr<websocket::stream<Next, false>> makeStream(net::io_context& io, const WsUrl&) {
        return std::make_unique<websocket::stream<Next, false>>(io);
    }
    static tcp::socket& socket(Next& next) { return next; }
    // Plain TCP has no handshake of its own, so the handler is called at once with success.
    template <class H> static void handshake(Next&, H&& handler) { handler(error_code{}); }
};

struct TlsLayer {
    using Next = ssl::stream<tcp::socket>;
    static std::unique_ptr<websocket::stream<Next, false>> makeStream(net::io_context& io, const WsUrl& url) {
        auto ws = std::make_unique<websocket::stream<Next, false>>(io, tlsContext());
        Next& next = ws->next_layer();
        // Makes the certificate check also require the URL's host name, not just any valid
        // certificate.
        next.set_verify_callback(ssl::host_name_verification(url.host));
        // Server name indication is for host names only, never for address literals.
        if (!url.hostIsAddress && !SSL_set_tlsext_host_name(next.native_handle(), url.host.c_str()))
            throw Error("Cannot set the TLS server name");
        return ws;
    }
    static tcp::socket& socket(Next& next) { return next.next_layer(); }
    template <class H> static void handshake(Next& next, H&& handler) {
        next.async_handshake(ssl::stream_base::client, std::forward<H>(handler));
    }
};

template <class Layer> class Connection final : public WsConnection {
  public:
    Connection(net::io_context& io, const WsUrl& url, const WsOptions& options)
        : url_(url), options_(options), resolver_(io), timer_(io) {
        ws_ = Layer::makeStream(io, url);
        ws_->binary(true);
        // Outgoing messages are not split into fragments, so each one leaves as a single binary
        // frame; read_message_max(0) lifts the limit on incoming message size.
        ws_->auto_fragment(false);
        ws_->read_message_max(0);
        ws_->write_buffer_bytes(WRITE_BUFFER_BYTES); // only allowed before the handshake
        // Records a close frame from the server, so peerClosed() can tell a peer close apart from
        // a dropped connection.
        ws_->control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
            if (kind == websocket::frame_type::close) peerClosed_ = true;
        });
        std::optional<std::string> origin = options_.origin;
        // The decorator captures the origin by value; on the handshake request it offers the
        // subprotocol and adds Origin when one was given.
        ws_->set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            request.set(http::field::sec_websocket_protocol, SUBPROTOCOL);
            if (origin) request.set(http::field::origin, *origin);
        }));
    }

    void asyncOpen(Handler handler) override {
        openHandler_ = std::move(handler);
        timer_.expires_after(options_.openTimeout);
        // A timer cancelled by success or by drop completes with an error and does nothing; it
        // also does nothing once opened or dropped.
        timer_.async_wait([this](const error_code& ec) {
            if (ec || opened_ || dropped_) return;
            // timedOut_ makes openFinished report timed_out instead of the errors that the dropped
            // operations produce.
            timedOut_ = true;
            drop();
        });
        resolver_.async_resolve(url_.host, url_.port,
                                [this](const error_code& ec, const tcp::resolver::results_type& results) {
                                    if (ec) return openFinished(ec);
                                    endpoints_ = results;
                                    connect(endpoints_.begin());
                                });
    }

    void asyncReadSome(net::mutable_buffer buffer, IoHandler handler) override {
        ws_->async_read_some(buffer, std::move(handler));
    }
    bool gotText() const override { return ws_->got_text(); }
    bool isMessageDone() const override { return ws_->is_message_done(); }

    void asyncWrite(net::const_buffer data, IoHandler handler) override {
        ws_->async_write(data, std::move(handler));
    }

    void asyncClose(Handler handler) override {
        // A closing handshake is attempted only when opened, still open and not already closing;
        // otherwise the socket is dropped and the handler is posted, so it never runs inside this
        // call.
        if (opened_ && ws_->is_open() && !closing_) {
            closing_ = true;
            // The closing handshake gets as long as the opening one; then the connection is dropped.
            timer_.expires_after(options_.openTimeout);
            timer_.async_wait([this](const error_code& ec) {
                if (!ec) drop();
            });
            ws_->async_close(websocket::close_code::normal,
                             [this, handler = std::move(handler)](const error_code&) {
                                 // A server that drops TCP without its own close leaves errors here: the
                                 // connection is over all the same.
                                 timer_.cancel();
                                 // The socket is shut after the closing handshake whatever its
                                 // outcome, and the handler always gets success.
                                 shutSocket();
                                 handler(error_code{});
                             });
            return;
        }
        drop();
        net::post(timer_.get_executor(), [handler = std::move(handler)] { handler(error_code{}); });
    }

    bool peerClosed() const override { return peerClosed_; }
    bool isOpen() const override { return opened_ && ws_->is_open(); }

  private:
    // Tries the resolved addresses in turn. Each socket is made here, close-on-exec, so that programs the
    // scripts start never inherit it.
    void connect(tcp::resolver::results_type::const_iterator next) {
        // Every address failed: the last error is reported, or host_not_found when no attempt
        // produced one.
        if (next == endpoints_.end())
            return openFinished(lastError_ ? lastError_ : net::error::host_not_found);
        auto& socket = Layer::socket(ws_->next_layer());
        const tcp::endpoint endpoint = next->endpoint();
        error_code ec;
        // Closes the socket of any previous attempt before the next one is made.
        socket.close(ec);
        int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            lastError_ = error_code(errno, boost::system::system_category());
            return connect(std::next(next));
        }
        // If asio cannot take the descriptor, it is closed here because nothing else owns it.
        socket.assign(endpoint.protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            lastError_ = ec;
            return connect(std::next(next));
        }
        socket.async_connect(endpoint, [this, next](const error_code& ec) {
            if (ec) {
                lastError_ = ec;
                // After a drop, whether by time-out or by close, the remaining addresses are not
                // tried.
                if (dropped_) return openFinished(ec);
                return connect(std::next(next));
            }
            error_code ignored;
            // TCP_NODELAY is set on a best-effort basis; an error is ignored.
            Layer::socket(ws_->next_layer()).set_option(tcp::no_delay(true), ignored);
            Layer::handshake(ws_->next_layer(), [this](const error_code& ec) {
                if (ec) return openFinished(ec);
                handshake();
            });
        });
    }

    void handshake() {
        ws_->async_handshake(response_, url_.hostField, url_.target, [this](const error_code& ec) {
            if (ec) return openFinished(ec);
            // The stream does not compare the server's choice with the offer; an absent choice is allowed.
            auto chosen = response_.find(http::field::sec_websocket_protocol);
            // Compared in lower case: a server answer of "Binary" passes, while "chat" fails with
            // unexpectedSubprotocol.
            if (chosen != response_.end() && lower(std::string(chosen->value())) != SUBPROTOCOL)
                return openFinished(make_error_code(WsError::unexpectedSubprotocol));
            // Set before the cancel, so a timer completion already queued with success still sees
            // opened_ and leaves the connection alone.
            opened_ = true;
            timer_.cancel();
            openFinished({});
        });
    }

    void openFinished(error_code ec) {
        // Any error after the open timer fired, such as operation_aborted from the cancelled
        // resolver, is reported as timed_out.
        if (ec && timedOut_) ec = net::error::timed_out;
        if (ec) {
            timer_.cancel();
            drop();
        }
        // The handler is taken out and reset before it is called, so a second openFinished finds
        // nothing to call and the caller hears only once.
        if (auto handler = std::move(openHandler_)) {
            openHandler_ = nullptr;
            handler(ec);
        }
    }

    // Ends whatever is in progress; pending operations complete with an error.
    void drop() {
        // dropped_ stops the connect chain and makes the open timer's handler do nothing.
        dropped_ = true;
        resolver_.cancel();
        timer_.cancel();
        shutSocket();
    }

    void shutSocket() {
        error_code ignored;
        auto& socket = Layer::socket(ws_->next_layer());
        // The socket may already be closed, since drop() and the close path can both reach here.
        if (!socket.is_open()) return;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    WsUrl url_;
    WsOptions options_;
    tcp::resolver resolver_;
    net::steady_timer timer_;
    std::unique_ptr<websocket::stream<typename Layer::Next, false>> ws_;
    tcp::resolver::results_type endpoints_;
    error_code lastError_;
    websocket::response_type response_;
    Handler openHandler_;
    bool opened_ = false, closing_ = false, dropped_ = false, timedOut_ = false, peerClosed_ = false;
};

} // namespace

boost::system::error_code make_error_code(WsError e) {
    static const WsErrorCategory category;
    return {static_cast<int>(e), category};
}

WsUrl WsUrl::parse(const std::string& text) {
    // A space, a control character or DEL anywhere rejects the URL.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) invalidUrl(); // nothing that could split a request line or header
    auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) invalidUrl();
    std::string scheme = lower(text.substr(0, schemeEnd));
    WsUrl url;
    if (scheme == "wss")
        url.secure = true;
    else if (scheme != "ws")
        invalidUrl();

    auto authorityBegin = schemeEnd + 3;
    // The authority runs up to the first '/', '?' or '#', or to the end of the text.
    auto authorityEnd = text.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    std::string authority = text.substr(authorityBegin, authorityEnd - authorityBegin);
    // User info up to the last '@' is removed: "u:p@h:8080" becomes "h:8080".
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty()) invalidUrl();

    std::string writtenHost, writtenPort;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) invalidUrl();
        // writtenHost keeps the brackets for the Host field, while url.host drops them for
        // resolving.
        writtenHost = authority.substr(0, close + 1);
        url.host = authority.substr(1, close - 1);
        // Brackets hold an IPv6 address and nothing else.
        in6_addr address{};
        if (::inet_pton(AF_INET6, url.host.c_str(), &address) != 1) invalidUrl();
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') invalidUrl();
            // After ']' only ":port" may follow: "[::1]:8080" gives port "8080".
            writtenPort = authority.substr(close + 2);
        }
    } else {
        // An unbracketed host is split at the first colon, so an IPv6 literal without brackets
        // cannot pass.
        auto colon = authority.find(':');
        writtenHost = authority.substr(0, colon);
        url.host = writtenHost;
        if (colon != std::string::npos) writtenPort = authority.substr(colon + 1);
    }
    if (url.host.empty()) invalidUrl();
    const std::string defaultPort = url.secure ? "443" : "80";
    if (writtenPort.empty()) {
        url.port = defaultPort;
    } else {
        // At most five digits keeps stoi in range, and leading zeros are dropped: "0080" becomes
        // "80".
        if (writtenPort.size() > 5 || !std::all_of(writtenPort.begin(), writtenPort.end(), ::isdigit))
            invalidUrl();
        int number = std::stoi(writtenPort);
        if (number < 1 || number > 65535) invalidUrl();
        url.port = std::to_string(number);
    }
    url.authority = authority;
    url.hostField = url.port == defaultPort ? writtenHost : writtenHost + ":" + url.port;

    std::string rest = text.substr(authorityEnd);
    std::string target = rest.substr(0, rest.find('#'));
    if (target.empty() || target.front() != '/') target.insert(0, "/");
    url.target = target;
    url.redacted = withoutUserInfo(text);

    error_code ec;
    net::ip::make_address(url.host, ec);
    // An address literal as host turns off server name indication in TlsLayer.
    url.hostIsAddress = !ec;
    return url;
}

std::string originOf(const WsUrl& url) {
    // Built from the authority after user info was removed, so it keeps the host and any port that
    // was written.
    return (url.secure ? "https://" : "http://") + url.authority;
}

std::unique_ptr<WsConnection> makeWsConnection(net::io_context& io, const WsUrl& url,
                                               const WsOptions& options) {
    if (url.secure) return std::make_unique<Connection<TlsLayer>>(io, url, options);
    return std::make_unique<Connection<PlainLayer>>(io, url, options);
}

} // namespace client::wsclient

// The select relay: one thread runs the connection's io_context and serves both directions. Each direction
// waits only for itself, so a local program that is slow to read never stops the other direction, and data
// the WebSocket or TLS layer has already buffered is taken before the next wait.

#include "client/tunnel/ws/wstunnelwebsocketthread.h"

#include "client/core/log.h"
#include "client/tunnel/ws/closeconnection.h"
#include "client/tunnel/ws/constants.h"
#include "client/tunnel/ws/wsclient.h"
#include "client/tunnel/ws/wstunnel_detail.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>

namespace client::wstunnel {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

// Per-connection state driven by one thread. It is built in the constructor, but the WebSocket is
// only made in run(); end() records the outcome that run() rethrows.
struct WSTunnelWebsocketThread::Impl {
    // adoptSocket closes the descriptor and throws when it cannot be adopted, so a bad descriptor
    // fails the relay's constructor.
    Impl(int fd, const std::optional<std::string>& given) : local(io), ownUrl(given) {
        detail::adoptSocket(local, fd);
    }

    void readWs();
    void readLocal();
    void end(std::exception_ptr outcome);

    // Declared first: every object below lives on it and goes before it.
    net::io_context io;
    tcp::socket local;
    std::optional<std::string> ownUrl;
    std::unique_ptr<wsclient::WsConnection> ws;
    // Each WebSocket read lands at most 64 KiB here, and all of it goes to the local socket before
    // the next read, with no gathering across reads.
    std::array<char, 65536> fromWs{};
    std::array<char, BUFFER_SIZE> fromLocal{};
    // Bytes of the current message read so far, reset once it is done. A 5-byte message read as 5,
    // then 0 with the message done, gives a total of 5, not an end.
    std::size_t messageBytes = 0;
    std::exception_ptr outcome;
    bool ended = false;
};

// Only the first call counts. Stopping io makes run()'s d.io.run() return, and every pending
// handler checks `ended` before acting.
void WSTunnelWebsocketThread::Impl::end(std::exception_ptr why) {
    if (ended) return;
    ended = true;
    outcome = std::move(why);
    io.stop();
}

void WSTunnelWebsocketThread::Impl::readWs() {
    ws->asyncReadSome(net::buffer(fromWs), [this](const error_code& ec, std::size_t got) {
        if (ended) return;
        if (ec) {
            // A close frame from the server, or a stream already closed, is an orderly end and is
            // logged at debug level only.
            if (ws->peerClosed() || ec == boost::beast::websocket::error::closed)
                return end(std::make_exception_ptr(CloseConnection("WS closed the connection")));
            return end(std::make_exception_ptr(boost::system::system_error(ec)));
        }
        std::size_t total = messageBytes + got;
        messageBytes = ws->isMessageDone() ? 0 : total;
        // A message that finishes with no bytes at all ends the relay, like a close.
        if (ws->isMessageDone() && total == 0)
            return end(std::make_exception_ptr(CloseConnection("WS closed the connection")));
        // A read that brought nothing mid-message has nothing to write, so it simply reads on.
        if (got == 0) return readWs();
        // This direction waits for the local write alone; readLocal keeps running on its own
        // chain, so a slow local reader holds back only the downstream.
        net::async_write(local, net::buffer(fromWs.data(), got), detail::wholeWrite,
                         [this](const error_code& ec, std::size_t) {
                             if (ended) return;
                             if (ec) return end(std::make_exception_ptr(boost::system::system_error(ec)));
                             readWs();
                         });
    });
}

void WSTunnelWebsocketThread::Impl::readLocal() {
    // Within BUFFER_SIZE, and each message in one send.
    constexpr std::size_t most = std::min<std::size_t>(BUFFER_SIZE, wsclient::ONE_SEND_PAYLOAD);
    // Each local read is sent as one binary message, and the next read starts only after that send
    // completes, so fromLocal is never overwritten while it is in flight.
    local.async_read_some(net::buffer(fromLocal.data(), most), [this](const error_code& ec, std::size_t got) {
        if (ended) return;
        if (ec == net::error::eof)
            return end(std::make_exception_ptr(CloseConnection("Client closed the connection")));
        if (ec) return end(std::make_exception_ptr(boost::system::system_error(ec)));
        ws->asyncWrite(net::buffer(fromLocal.data(), got), [this](const error_code& ec, std::size_t) {
            if (ended) return;
            if (ec) return end(std::make_exception_ptr(boost::system::system_error(ec)));
            readLocal();
        });
    });
}

const RelayClass WSTunnelWebsocketThread::relayClass =
    relayClassOf<WSTunnelWebsocketThread>("WSTunnelWebsocketThread");

WSTunnelWebsocketThread::WSTunnelWebsocketThread(int wsClientSocket, const std::optional<std::string>& url) {
    logger().warn("Uses WSTunnelWebsocketThread. HTTPS may not work!");
    impl_ = std::make_unique<Impl>(wsClientSocket, url);
}

WSTunnelWebsocketThread::~WSTunnelWebsocketThread() = default;

void WSTunnelWebsocketThread::start() {
    auto self = std::static_pointer_cast<WSTunnelWebsocketThread>(shared_from_this());
    detail::startTunnelThread([self] { self->run(); });
}

void WSTunnelWebsocketThread::run() {
    Impl& d = *impl_;
    // A URL given to this relay wins over the class-wide one, which is read at run time.
    auto url = d.ownUrl ? d.ownUrl : WSTunnelWebsocketThread::url();
    logger().debug("WStunnel create connection %s", url ? wsclient::withoutUserInfo(*url) : "None");
    try {
        if (!url) throw Error("No WebSocket URL");
        auto parsed = wsclient::WsUrl::parse(*url);
        wsclient::WsOptions options;
        options.origin = wsclient::originOf(parsed);
        d.ws = wsclient::makeWsConnection(d.io, parsed, options);
        error_code opened;
        d.ws->asyncOpen([&](const error_code& ec) { opened = ec; });
        d.io.run();
        if (opened) throw boost::system::system_error(opened);
        // run() returned because the open ran out of work, so the io_context must be restarted
        // before it can run again.
        d.io.restart();
        d.readWs();
        d.readLocal();
        // Runs both directions until end() stops the io_context.
        d.io.run();
        if (d.outcome) std::rethrow_exception(d.outcome);
    } catch (const CloseConnection& e) {
        logger().debug(e.what());
    } catch (const boost::system::system_error& e) {
        // A reset gets a short line; a broken pipe is not logged at all.
        if (e.code() == net::error::connection_reset)
            logger().exception("Connection reset by peer");
        else if (e.code() != net::error::broken_pipe)
            logger().exception(e.what());
    } catch (const std::exception& e) {
        logger().exception(e.what());
    }
    close();
}

void WSTunnelWebsocketThread::close() {
    Impl& d = *impl_;
    auto closeLocal = [&d] {
        error_code ignored;
        d.local.shutdown(tcp::socket::shutdown_both, ignored);
        d.local.close(ignored);
    };
    // ws is empty when the URL was missing or failed to parse; then only the local socket is
    // closed.
    if (d.ws) {
        // The closing handshake first, then the local socket; whatever is still pending ends with them.
        d.io.restart();
        d.ws->asyncClose([&](const error_code&) { closeLocal(); });
        d.io.run();
    }
    // Runs again when the handshake's handler already closed the socket; any errors are ignored.
    closeLocal();
    setStatus(STATUS_CLOSE);
}

} // namespace client::wstunnel

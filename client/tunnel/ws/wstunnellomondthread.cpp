// The event-driven relay. Its event thread runs the connection's io_context and is the only thread that
// touches the WebSocket stream and the local socket: it moves bytes both ways. The relay thread watches the
// relay: it waits until the WebSocket is ready, learns from the event thread how the local side ended, logs
// it and closes the relay.

#include "client/tunnel/ws/wstunnellomondthread.h"

#include "client/core/log.h"
#include "client/tunnel/ws/closeconnection.h"
#include "client/tunnel/ws/constants.h"
#include "client/tunnel/ws/wsclient.h"
#include "client/tunnel/ws/wstunnel_detail.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace client::wstunnel {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

// Most bytes gathered from the WebSocket before they go to the local connection.
constexpr std::size_t DOWN_BATCH = 256 * 1024;
// Most bytes taken from the local connection for one message: within BUFFER_SIZE, and one send each.
constexpr std::size_t UP_MESSAGE = std::min<std::size_t>(BUFFER_SIZE, wsclient::ONE_SEND_PAYLOAD);

template <typename... A>
void logErrorCode(const error_code& ec, const std::string& format, const A&... args) {
    try {
        throw boost::system::system_error(ec);
    } catch (const std::exception&) {
        logger().exception(format, args...);
    }
}

} // namespace

struct WSTunnelLomondThread::Impl {
    Impl(int fd, const std::optional<std::string>& given) : local(io) {
        detail::adoptSocket(local, fd);
        local.non_blocking(true); // the event thread reads what is at hand without waiting
        auto chosen = given ? given : WSTunnelLomondThread::url();
        if (!chosen) throw Error("No WebSocket URL");
        url = *chosen;
        ws = wsclient::makeWsConnection(io, wsclient::WsUrl::parse(url), {});
    }

    // How the local side ended, for the relay thread: the end of its data, or an error.
    void localEnded(const error_code& ec) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (localOutcome) return;
            localOutcome = ec;
        }
        changed.notify_all();
    }
    // Wakes the relay thread after a status change.
    void wake() {
        { std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
    }

    // Declared first: every object below lives on it and goes before it.
    net::io_context io;
    // Keeps the event thread running until the relay thread has let go of the relay.
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    tcp::socket local;
    std::string url;
    std::unique_ptr<wsclient::WsConnection> ws;

    // Event thread only. A message is gathered while its rest is at hand, so that the local program is
    // woken once per message rather than once per piece of a frame.
    std::vector<char> fromWs = std::vector<char>(DOWN_BATCH);
    std::size_t batched = 0;
    std::array<char, BUFFER_SIZE> fromLocal{};
    std::size_t messageBytes = 0;
    bool finishing = false;
    bool localClosed = false;

    // Shared by both threads.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<error_code> localOutcome; // empty code: the local peer ended its side
};

const RelayClass WSTunnelLomondThread::relayClass =
    relayClassOf<WSTunnelLomondThread>("WSTunnelLomondThread");

WSTunnelLomondThread::WSTunnelLomondThread(int wsClientSocket, const std::optional<std::string>& url)
    : impl_(std::make_unique<Impl>(wsClientSocket, url)) {}

WSTunnelLomondThread::~WSTunnelLomondThread() = default;

void WSTunnelLomondThread::start() {
    auto self = std::static_pointer_cast<WSTunnelLomondThread>(shared_from_this());
    detail::startTunnelThread([self] { self->run(); });
}

void WSTunnelLomondThread::run() {
    Impl& d = *impl_;
    logger().debug("WStunnel create connection %s", wsclient::withoutUserInfo(d.url));
    try {
        auto self = std::static_pointer_cast<WSTunnelLomondThread>(shared_from_this());
        detail::startTunnelThread([self] { self->wstunnel(); });
        while (!isStatus(STATUS_CLOSE)) {
            if (!isStatus(STATUS_CONNECTING)) {
                logger().debug("WStunnel sleep, WSclient not ready.");
                waitWhile(STATUS_INIT, std::chrono::milliseconds(static_cast<int>(SLEEP_TIME * 1000)));
                continue;
            }
            std::unique_lock<std::mutex> lock(d.mutex);
            d.changed.wait(lock, [&] { return d.localOutcome || !isStatus(STATUS_CONNECTING); });
            if (!d.localOutcome || isStatus(STATUS_CLOSE)) continue;
            if (!*d.localOutcome) throw CloseConnection("Client closed the connection");
            throw boost::system::system_error(*d.localOutcome);
        }
    } catch (const CloseConnection& e) {
        logger().debug(e.what());
    } catch (const boost::system::system_error& e) {
        logger().exception("WStunnel error: [%s] %s", e.code().value(), e.code().message());
    } catch (const std::system_error& e) {
        logger().exception("WStunnel error: [%s] %s", e.code().value(), e.code().message());
    } catch (const std::exception& e) {
        logger().exception("WStunnel error: [%s] %s", "None", e.what());
    }
    close();
}

void WSTunnelLomondThread::close() {
    Impl& d = *impl_;
    setStatus(STATUS_CLOSE);
    // The event thread owns the local socket: it closes it, and ends the WebSocket now rather than at its
    // next event.
    net::post(d.io, [this, &d] {
        d.localClosed = true;
        error_code ignored;
        d.local.shutdown(tcp::socket::shutdown_both, ignored);
        d.local.close(ignored);
        finish();
    });
    logger().debug("WStunnel close connection");
    d.work.reset();
}

void WSTunnelLomondThread::wstunnel() {
    Impl& d = *impl_;
    logger().debug("WSclient init");
    try {
        d.ws->asyncOpen([this, &d](const error_code& ec) {
            if (isStatus(STATUS_CLOSE)) return finish();
            if (ec) { // the WebSocket never opened: a refused certificate or handshake, an unreachable server
                logErrorCode(ec, "WSclient error: %s", ec.message());
                return finish();
            }
            // A close that came first stays final.
            if (!changeStatus(STATUS_INIT, STATUS_CONNECTING)) return finish();
            d.wake();
            readWs();
            readLocal();
        });
        d.io.run();
    } catch (const std::exception& e) {
        logger().exception("WSclient error: %s", e.what());
    }
    setStatus(STATUS_CLOSE);
    d.wake();
}

void WSTunnelLomondThread::readWs() {
    Impl& d = *impl_;
    auto room = net::buffer(d.fromWs.data() + d.batched, d.fromWs.size() - d.batched);
    d.ws->asyncReadSome(room, [this, &d](const error_code& ec, std::size_t got) {
        if (isStatus(STATUS_CLOSE)) return finish();
        if (ec) {
            // Without the server's close frame the connection was lost: no line of its own.
            return writeLocal([this, &d] {
                if (d.ws->peerClosed()) logger().debug("WSclient closing or disconnected the connection");
                finish();
            });
        }
        // Gathered bytes wait for another read only while the message being read goes on: a server sends a
        // message in one go. Bytes after a whole message may be nothing but a ping, which Beast answers
        // without ending the read: the gathered bytes would then wait for a message that may never come.
        const bool restAtHand = !d.ws->isMessageDone();
        if (d.ws->gotText()) {
            if (d.ws->isMessageDone()) d.messageBytes = 0;
            return d.batched > 0 && !restAtHand ? writeLocal([this] { readWs(); }) : readWs();
        }
        std::size_t total = d.messageBytes + got;
        d.messageBytes = d.ws->isMessageDone() ? 0 : total;
        d.batched += got;
        if (d.ws->isMessageDone() && total == 0) // an empty message ends the data
            return writeLocal([this] { finish(); });
        if (d.batched < d.fromWs.size() && restAtHand) return readWs();
        writeLocal([this] { readWs(); });
    });
}

// Writes the gathered bytes to the local connection, then goes on with `next`. The socket does not block:
// what it takes at once leaves without a round through the event loop, and only a rest waits for it.
void WSTunnelLomondThread::writeLocal(std::function<void()> next) {
    Impl& d = *impl_;
    std::size_t written = 0;
    while (written < d.batched) {
        error_code ec;
        written += d.local.write_some(net::buffer(d.fromWs.data() + written, d.batched - written), ec);
        if (ec == net::error::would_block) break;
        if (ec) {
            d.batched = 0;
            logErrorCode(ec, "WSclient error: %s", ec.message());
            return finish();
        }
    }
    if (written == d.batched) {
        d.batched = 0;
        return next();
    }
    net::async_write(d.local, net::buffer(d.fromWs.data() + written, d.batched - written), detail::wholeWrite,
                     [this, &d, next = std::move(next)](const error_code& ec, std::size_t) {
                         d.batched = 0;
                         if (isStatus(STATUS_CLOSE)) return finish();
                         if (ec) {
                             logErrorCode(ec, "WSclient error: %s", ec.message());
                             return finish();
                         }
                         next();
                     });
}

void WSTunnelLomondThread::readLocal() {
    Impl& d = *impl_;
    d.local.async_read_some(net::buffer(d.fromLocal.data(), UP_MESSAGE),
                            [this, &d](const error_code& ec, std::size_t got) {
                                if (d.localClosed || isStatus(STATUS_CLOSE)) return;
                                sendLocal(ec, got);
                            });
}

// Sends what a local read brought as one message. While the local side has more at hand, the next read is
// made right here (the socket does not block) rather than by another round through the event loop.
void WSTunnelLomondThread::sendLocal(const error_code& ec, std::size_t got) {
    Impl& d = *impl_;
    if (ec) return d.localEnded(ec == net::error::eof ? error_code() : ec);
    d.ws->asyncWrite(net::buffer(d.fromLocal.data(), got), [this, &d](const error_code& ec, std::size_t) {
        if (d.localClosed || isStatus(STATUS_CLOSE)) return;
        if (ec) return d.localEnded(ec);
        error_code readError;
        std::size_t more = d.local.read_some(net::buffer(d.fromLocal.data(), UP_MESSAGE), readError);
        if (readError == net::error::would_block) return readLocal();
        sendLocal(readError, more);
    });
}

void WSTunnelLomondThread::finish() {
    Impl& d = *impl_;
    if (d.finishing) return;
    d.finishing = true;
    d.ws->asyncClose([this, &d](const error_code&) {
        setStatus(STATUS_CLOSE);
        d.wake();
    });
}

} // namespace client::wstunnel

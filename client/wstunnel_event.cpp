// The event-driven relay. Its event thread runs the connection's io_context and is the only thread that
// touches the WebSocket stream; the relay thread reads the local socket and hands each block to the event
// thread, waiting until it has been sent.

#include "client/log.h"
#include "client/wsclient.h"
#include "client/wstunnel.h"
#include "client/wstunnel_detail.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace client::wstunnel {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

detail::SharedUrl classUrl;

// The relay thread looks at the local socket at least this often while the WebSocket is open.
constexpr int LOCAL_WAIT_MS = 1000;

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
        error_code ec;
        local.assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            throw boost::system::system_error(ec);
        }
        auto chosen = given ? given : classUrl.get();
        if (!chosen) throw Error("No WebSocket URL");
        url = *chosen;
        ws = wsclient::makeWsConnection(io, wsclient::WsUrl::parse(url), {});
    }

    // Declared first: every object below lives on it and goes before it.
    net::io_context io;
    // Keeps the event thread running until the relay thread has let go of the stream.
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    tcp::socket local;
    std::string url;
    std::unique_ptr<wsclient::WsConnection> ws;

    // Event thread only.
    std::array<char, 65536> fromWs{};
    std::size_t messageBytes = 0;
    bool finishing = false;

    // The block the relay thread hands over.
    std::array<char, BUFFER_SIZE> fromLocal{};
    std::mutex sendMutex;
    std::condition_variable sendDone;
    bool sendPending = false;
    error_code sendResult;
};

const RelayClass WSTunnelLomondThread::relayClass{
    "WSTunnelLomondThread", &WSTunnelLomondThread::setUrl, &WSTunnelLomondThread::url,
    [](int fd, const std::optional<std::string>& url) -> std::shared_ptr<Relay> {
        return std::make_shared<WSTunnelLomondThread>(fd, url);
    }};

void WSTunnelLomondThread::setUrl(const std::string& url) {
    classUrl.set(url);
}
std::optional<std::string> WSTunnelLomondThread::url() {
    return classUrl.get();
}

WSTunnelLomondThread::WSTunnelLomondThread(int wsClientSocket, const std::optional<std::string>& url)
    : impl_(std::make_unique<Impl>(wsClientSocket, url)) {}

WSTunnelLomondThread::~WSTunnelLomondThread() = default;

const std::string& WSTunnelLomondThread::connectionUrl() const {
    return impl_->url;
}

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
        const int fd = d.local.native_handle();
        while (!isStatus(STATUS_CLOSE)) {
            if (!isStatus(STATUS_CONNECTING)) {
                logger().debug("WStunnel sleep, WSclient not ready.");
                waitWhile(STATUS_INIT, std::chrono::milliseconds(static_cast<int>(SLEEP_TIME * 1000)));
                continue;
            }
            pollfd wait{fd, POLLIN, 0};
            int ready = ::poll(&wait, 1, LOCAL_WAIT_MS);
            if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
            if (ready <= 0) continue;
            // The event thread's writes make the descriptor non-blocking; the wait above stands in.
            ssize_t got = ::recv(fd, d.fromLocal.data(), d.fromLocal.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category());
            }
            if (isStatus(STATUS_CLOSE)) break; // the event thread has ended the relay
            if (got == 0) throw CloseConnection("Client closed the connection");

            {
                std::lock_guard<std::mutex> lock(d.sendMutex);
                d.sendPending = true;
            }
            net::post(d.io, [this, &d, got] {
                auto done = [&d](const error_code& ec, std::size_t) {
                    {
                        std::lock_guard<std::mutex> lock(d.sendMutex);
                        d.sendPending = false;
                        d.sendResult = ec;
                    }
                    d.sendDone.notify_one();
                };
                if (d.finishing || !d.ws->isOpen()) return done(boost::beast::websocket::error::closed, 0);
                d.ws->asyncWrite(net::buffer(d.fromLocal.data(), std::size_t(got)), done);
            });
            std::unique_lock<std::mutex> lock(d.sendMutex);
            d.sendDone.wait(lock, [&] { return !d.sendPending; });
            if (d.sendResult) {
                if (isStatus(STATUS_CLOSE)) break;
                throw boost::system::system_error(d.sendResult);
            }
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
    // The descriptor itself closes with the relay, once neither thread can use it any more.
    ::shutdown(d.local.native_handle(), SHUT_RDWR);
    logger().debug("WStunnel close connection");
    net::post(d.io, [this] { finish(); });
    d.work.reset();
}

void WSTunnelLomondThread::wstunnel() {
    Impl& d = *impl_;
    logger().debug("WSclient init");
    try {
        d.ws->asyncOpen([this](const error_code& ec) {
            if (ec || isStatus(STATUS_CLOSE)) return finish();
            // A close that came first stays final.
            if (!changeStatus(STATUS_INIT, STATUS_CONNECTING)) return finish();
            readNext();
        });
        d.io.run();
    } catch (const std::exception& e) {
        logger().exception("WSclient error: %s", e.what());
    }
    setStatus(STATUS_CLOSE);
}

void WSTunnelLomondThread::readNext() {
    Impl& d = *impl_;
    d.ws->asyncReadSome(net::buffer(d.fromWs), [this, &d](const error_code& ec, std::size_t got) {
        if (isStatus(STATUS_CLOSE)) return finish();
        if (ec) {
            // Without the server's close frame the connection was lost: no line of its own.
            if (d.ws->peerClosed()) logger().debug("WSclient closing or disconnected the connection");
            return finish();
        }
        if (d.ws->gotText()) {
            if (d.ws->isMessageDone()) d.messageBytes = 0;
            return readNext();
        }
        std::size_t total = d.messageBytes + got;
        d.messageBytes = d.ws->isMessageDone() ? 0 : total;
        if (d.ws->isMessageDone() && total == 0) return finish(); // an empty message ends the data
        if (got == 0) return readNext();
        net::async_write(d.local, net::buffer(d.fromWs.data(), got),
                         [this](const error_code& ec, std::size_t) {
                             if (isStatus(STATUS_CLOSE)) return finish();
                             if (ec) {
                                 logErrorCode(ec, "WSclient error: %s", ec.message());
                                 return finish();
                             }
                             readNext();
                         });
    });
}

void WSTunnelLomondThread::finish() {
    Impl& d = *impl_;
    if (d.finishing) return;
    d.finishing = true;
    d.ws->asyncClose([this, &d](const error_code&) {
        setStatus(STATUS_CLOSE);
        error_code ignored;
        d.local.cancel(ignored);
        // Wakes the relay thread's wait on the local socket.
        ::shutdown(d.local.native_handle(), SHUT_RD);
    });
}

} // namespace client::wstunnel

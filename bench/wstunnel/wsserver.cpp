// A fast WebSocket-to-TCP server for the tunnel benchmark, so that the server is not what limits the figures:
// every WebSocket connection accepted on 127.0.0.1 is carried to the TCP target given on the command line.
// It answers with the first subprotocol the client offers, sends binary frames (one per read from the target,
// up to 1 MiB) and writes each piece of a client message to the target as it comes. One thread per connection
// runs that connection's own io_context. Prints its port, then serves until killed.
//
//   bench-wsserver TARGET_PORT

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::size_t PIECE = 1 << 20;

class Bridge : public std::enable_shared_from_this<Bridge> {
  public:
    Bridge(tcp::socket client, net::io_context& io) : ws_(std::move(client)), target_(io) {}

    void start(const tcp::endpoint& target) {
        error_code ec;
        target_.connect(target, ec);
        if (ec) return;
        target_.set_option(tcp::no_delay(true), ec);
        ws_.next_layer().set_option(tcp::no_delay(true), ec);
        http::async_read(ws_.next_layer(), buffer_, request_,
                         [self = shared_from_this()](const error_code& ec, std::size_t) {
                             if (!ec) self->accept();
                         });
    }

  private:
    void accept() {
        std::string offered(request_[http::field::sec_websocket_protocol]);
        std::string chosen = offered.substr(0, offered.find(','));
        ws_.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& response) {
            if (!chosen.empty()) response.set(http::field::sec_websocket_protocol, chosen);
        }));
        ws_.binary(true);
        ws_.auto_fragment(false);
        ws_.read_message_max(0);
        ws_.async_accept(request_, [self = shared_from_this()](const error_code& ec) {
            if (ec) return;
            self->up();
            self->down();
        });
    }

    // Client to target.
    void up() {
        ws_.async_read_some(net::buffer(fromClient_),
                            [self = shared_from_this()](const error_code& ec, std::size_t got) {
                                if (ec) { // the client closed or went: the target sees the end of the data
                                    error_code ignored;
                                    self->target_.shutdown(tcp::socket::shutdown_send, ignored);
                                    return;
                                }
                                net::async_write(self->target_, net::buffer(self->fromClient_.data(), got),
                                                 [self](const error_code& ec, std::size_t) {
                                                     if (!ec) self->up();
                                                 });
                            });
    }

    // Target to client.
    void down() {
        target_.async_read_some(
            net::buffer(fromTarget_), [self = shared_from_this()](const error_code& ec, std::size_t got) {
                if (ec) {
                    self->ws_.async_close(websocket::close_code::normal, [self](const error_code&) {});
                    return;
                }
                self->ws_.async_write(net::buffer(self->fromTarget_.data(), got),
                                      [self](const error_code& ec, std::size_t) {
                                          if (!ec) self->down();
                                      });
            });
    }

    websocket::stream<tcp::socket, false> ws_;
    tcp::socket target_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    std::vector<char> fromClient_ = std::vector<char>(PIECE);
    std::vector<char> fromTarget_ = std::vector<char>(PIECE);
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-wsserver TARGET_PORT\n");
        return 2;
    }
    const tcp::endpoint target(net::ip::address_v4::loopback(),
                               static_cast<unsigned short>(std::atoi(argv[1])));
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    acceptor.listen(net::socket_base::max_listen_connections);
    std::printf("%d\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    for (;;) {
        auto connection = std::make_shared<net::io_context>();
        tcp::socket client(*connection);
        error_code ec;
        acceptor.accept(client, ec);
        if (ec) continue;
        std::thread([connection, client = std::move(client), target]() mutable {
            std::make_shared<Bridge>(std::move(client), *connection)->start(target);
            connection->run();
        }).detach();
    }
}

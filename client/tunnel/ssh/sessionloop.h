#pragma once
// The thread that owns a logged-in libssh session (a libssh session is not thread-safe) and relays every
// forwarded connection over its own "direct-tcpip" channel, multiplexing them with poll(). Other threads
// only post it requests.

#include "client/tunnel/ssh/address.h"
#include "client/tunnel/ssh/session.h"
#include "client/tunnel/ssh/wakefd.h"
#include "client/tunnel/ssh/readahead.h"
#include "client/tunnel/ssh/relay.h"

#include <libssh/libssh.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace client::forward {

class SessionLoop : public std::enable_shared_from_this<SessionLoop> {
  public:
    struct Tunnel;

    explicit SessionLoop(Session session);
    ~SessionLoop();

    void start() {
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    void open(const std::shared_ptr<Relay>& relay, int fd, const std::string& host, int port,
              const Address& originator) {
        Request request{Request::Open, relay, nullptr, fd, host, port, originator};
        if (!post(std::move(request))) relay->settle(Relay::Phase::Failed, endReason());
    }
    void abort(Relay* relay) { post({Request::Abort, nullptr, relay, -1, {}, 0, {}}); }

    // Ends the loop, closes the session and waits for the thread.
    void shutdown() {
        post({Request::Shutdown, nullptr, nullptr, -1, {}, 0, {}});
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    int deliver(Tunnel& t, const char* data, uint32_t len);

  private:
    struct Request {
        enum Kind { Open, Abort, Shutdown } kind;
        std::shared_ptr<Relay> relay;
        Relay* target;
        int fd;
        std::string host;
        int port;
        Address originator;
    };

    bool post(Request request) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ended_) return false;
            requests_.push_back(std::move(request));
        }
        signalWakeFd(wake_.get());
        return true;
    }
    std::string endReason() {
        std::lock_guard<std::mutex> lock(mutex_);
        return endReason_;
    }

    void run();
    bool takeRequests(); // false on shutdown
    void startOpen(Request& request);
    void abandon(Tunnel& t);
    void progressOpens();
    void progressClosings();
    void pump();
    void service(Tunnel& t, short revents);
    void advance(Tunnel& t);
    void flushDown(Tunnel& t);
    void readLocal(Tunnel& t);
    void writeChannel(Tunnel& t, const char* data, size_t length);
    void passDown(Tunnel& t, const char* data, size_t length);
    void end(Tunnel& t);
    void finish(const std::string& reason);
    bool readable(const Tunnel& t) const;

    Session session_;
    UniqueFd wake_;
    std::thread thread_;

    std::mutex mutex_;
    std::vector<Request> requests_;
    bool ended_ = false;
    std::string endReason_;

    // Used by the session's thread only.
    ssh_event event_ = nullptr;
    std::vector<std::unique_ptr<Tunnel>> tunnels_;
    std::vector<ssh_channel> closing_;
    std::vector<char> scratch_;
    std::optional<ReadAhead> readAhead_; // the session socket's reads, for as long as the session lives
    size_t rotation_ = 0;
    bool lost_ = false;
    std::string lostReason_;
};

} // namespace client::forward

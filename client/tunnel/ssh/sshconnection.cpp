/*
 * Runs the life of one shared SSH connection. connect() logs in and hands the session to a
 * SessionLoop thread, and publishes state, peer and loop under one mutex whose condition variable
 * waitReady() sleeps on. acquire() and release() count holders without the lock, and the release
 * that takes the count to zero calls close(). close() moves the loop out under the lock and shuts
 * it down outside it. openRelay() borrows the loop only while Connected, links it to the relay,
 * queues the open and waits on the relay's own condition variable for the answer.
 */
#include "client/tunnel/ssh/sshconnection.h"

#include "client/tunnel/ssh/relay.h"
#include "client/tunnel/ssh/login.h"
#include "client/tunnel/ssh/sessionloop.h"

namespace client::forward {

SshConnection::~SshConnection() {
    // A later close() finds loop_ already moved out and shuts nothing down a second time.
    close();
}

void SshConnection::connect(const LoginSettings& settings) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Connecting is published before the blocking login, so waitReady() keeps sleeping; the
        // lock is not held during login.
        state_ = State::Connecting;
    }
    try {
        Address peer;
        // The loop is started before Connected is published, so a Connected connection has a
        // running loop.
        auto loop = std::make_shared<SessionLoop>(login(settings, &peer));
        loop->start();
        std::lock_guard<std::mutex> lock(mutex_);
        peer_ = peer;
        loop_ = std::move(loop);
        state_ = State::Connected;
        stateChanged_.notify_all();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Failed;
        failure_ = e.what();
        stateChanged_.notify_all();
        // An SshError is rethrown as it is; any other std::exception is rethrown as an SshError
        // with the same text.
        if (dynamic_cast<const SshError*>(&e)) throw;
        throw SshError(e.what());
    }
}

void SshConnection::waitReady() {
    std::unique_lock<std::mutex> lock(mutex_);
    stateChanged_.wait(lock, [&] { return state_ != State::Unconnected && state_ != State::Connecting; });
}

bool SshConnection::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Failed;
}

std::string SshConnection::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void SshConnection::acquire() {
    // Once the count has reached 0 it is never raised again, so a closing connection cannot be
    // revived; a failed exchange reloads count and checks it again.
    int count = useCount_.load();
    do {
        if (count <= 0) throw Error("The SSH connection is closing");
    } while (!useCount_.compare_exchange_weak(count, count + 1));
}

void SshConnection::release() {
    // fetch_sub returns the old value, so 1 means this call took the count from 1 to 0.
    if (useCount_.fetch_sub(1) == 1) close();
}

Address SshConnection::peer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peer_;
}

void SshConnection::close() {
    std::shared_ptr<SessionLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = std::move(loop_);
        // Failed is kept, so failed() and failure() still report the login error after close.
        if (state_ != State::Failed) state_ = State::Closed;
        stateChanged_.notify_all();
    }
    if (loop) loop->shutdown();
}

bool SshConnection::openRelay(const std::shared_ptr<Relay>& relay, int fd, const std::string& host, int port,
                              const Address& originator) {
    std::shared_ptr<SessionLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Connected)
            throw SshError(state_ == State::Closed ? "The SSH connection is closed"
                                                   : "The SSH connection is not open");
        // The copied shared pointer keeps the loop alive for this call even if close() moves loop_
        // out meanwhile.
        loop = loop_;
    }
    {
        // An abort from here on reaches the session's thread; one that came before is seen by the open.
        std::lock_guard<std::mutex> lock(relay->mutex_);
        relay->loop_ = loop;
    }
    loop->open(relay, fd, host, port, originator);
    std::unique_lock<std::mutex> lock(relay->mutex_);
    // Refused maps to false, Failed to an SshError carrying the relay's text, and any other phase
    // to true.
    relay->changed_.wait(lock, [&] { return relay->phase_ != Relay::Phase::Opening; });
    if (relay->phase_ == Relay::Phase::Refused) return false;
    if (relay->phase_ == Relay::Phase::Failed) throw SshError(relay->error_);
    return true;
}

} // namespace client::forward

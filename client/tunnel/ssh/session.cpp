/*
 * A move hands the libssh session and its socket over and leaves the source's session null; reset
 * disconnects only a connected session, frees it, then closes the socket.
 */
#include "client/tunnel/ssh/session.h"

#include <utility>

namespace client::forward {

Session::Session(Session&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)), socket_(std::move(other.socket_)) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        // Releases whatever this one held first.
        reset();
        session_ = std::exchange(other.session_, nullptr);
        socket_ = std::move(other.socket_);
    }
    return *this;
}

void Session::reset() {
    if (session_) {
        if (ssh_is_connected(session_)) ssh_disconnect(session_);
        ssh_free(session_);
        session_ = nullptr;
    }
    socket_.reset();
}

} // namespace client::forward

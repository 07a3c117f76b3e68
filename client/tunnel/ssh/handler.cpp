#include "client/tunnel/ssh/handler.h"

#include "client/core/log.h"
#include "client/core/textforms.h"
#include "client/tunnel/ssh/forwardthread.h"
#include "client/tunnel/ssh/relay.h"
#include "client/tunnel/ssh/sshconnection.h"
#include "client/tunnel/ssh/ssherror.h"

#include <sys/socket.h>

namespace client::forward {

namespace {

// The error as the log's "%s" of a caught error shows it: its kind and its message.
std::string errorRepr(const std::exception& e) {
    const char* kind = dynamic_cast<const SshError*>(&e) ? "SshError" : "Error";
    return std::string(kind) + "(" + text::pythonRepr(e.what()) + ")";
}

} // namespace

void Handler::handle() {
    ForwardThread& thread = *values_.thread;
    const std::string& host = values_.chain_host;
    const int port = values_.chain_port;
    ++thread.currentConnections;

    // Tracked from before the open: a stop gives up a channel that the server has not answered yet.
    auto tracked = std::make_shared<Relay>();
    if (!thread.trackRelay(tracked)) tracked->abort();
    bool opened = false;
    Address peer;
    try {
        peer = peerAddress(request_.get());
        if (!values_.ssh_transport) throw SshError("The forward has no SSH connection");
        opened = values_.ssh_transport->openRelay(tracked, request_.get(), host, port, peer);
        if (!opened) logger().error("Incoming request to %s:%d was rejected by the SSH server.", host, port);
    } catch (const std::exception& e) {
        logger().exception("Incoming request to %s:%d failed: %s", host, port, errorRepr(e));
    }

    std::exception_ptr error;
    if (opened) {
        try {
            relay(tracked, peer);
        } catch (...) {
            error = std::current_exception();
        }
    }
    thread.untrackRelay(tracked);

    --thread.currentConnections;
    if (thread.stoppable && thread.currentConnections == 0) thread.stop();
    if (error) std::rethrow_exception(error);
}

void Handler::relay(const std::shared_ptr<Relay>& relay, const Address& peer) {
    // The session's thread uses the socket until the relay has ended: close nothing before that.
    struct EndRelay {
        const std::shared_ptr<Relay>& relay;
        ~EndRelay() {
            relay->abort();
            relay->waitEnded();
        }
    } endRelay{relay};

    logger().debug("Connected!  Tunnel open %s -> %s -> %s", addressRepr(peerAddress(request_.get())),
                   addressRepr(values_.ssh_transport->peer()),
                   "(" + text::pythonRepr(values_.chain_host) + ", " + std::to_string(values_.chain_port) +
                       ")");
    relay->waitEnded();

    // A connection reset by the local client has no address any more: no line then. One that ended in
    // order may already be fully closed by the kernel (both sides sent their FIN), so the address comes
    // from the accept.
    if (relay->localFailed()) return;
    request_.reset();
    logger().debug("Tunnel closed from %s", addressRepr(peer));
}

void Handler::finishRequest() {
    if (!request_) return;
    ::shutdown(request_.get(), SHUT_WR);
    request_.reset();
}

} // namespace client::forward

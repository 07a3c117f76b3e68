#include "client/tunnel/ssh/forward.h"

#include "client/core/log.h"
#include "client/tunnel/ssh/listenloopback.h"

#include <random>

namespace client::forward {

namespace {
constexpr int kFirstPort = 40000, kPortCount = 10000;
} // namespace

int drawLocalPort() {
    // Seeded once per thread from random_device; thread_local gives each thread its own generator,
    // so no locking is needed.
    static thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(kFirstPort, kFirstPort + kPortCount - 1)(generator);
}

UniqueFd listenOnDrawnPort(int& port) {
    const int drawn = drawLocalPort();
    for (int i = 0; i < kPortCount; ++i) {
        // The index wraps inside the range: a draw of 49998 tries 49998, 49999, 40000, 40001 and
        // so on, each port once.
        port = kFirstPort + (drawn - kFirstPort + i) % kPortCount;
        try {
            return listenLoopback(port);
        } catch (const PortInUse&) {
        } catch (const Error&) {
            return {}; // not for want of a port: the thread's own attempt fails and says so
        }
    }
    // Every port of the range was in use: the drawn port is reported and the returned descriptor
    // is empty.
    port = drawn;
    return {};
}

std::pair<std::shared_ptr<ForwardThread>, int>
forward(const std::string& server, int port, const std::string& username, const std::string& password,
        const std::string& redirectHost, int redirectPort, std::optional<int> localPort, WaitTime waitTime) {
    // A drawn port is bound here, so that the line names the port the forward listens on.
    int chosen = localPort ? *localPort : 0;
    // With a port given by the caller, no listener is made here and the thread receives an empty
    // descriptor.
    UniqueFd listener = localPort ? UniqueFd() : listenOnDrawnPort(chosen);
    // The password is written as asterisks; only the user name appears in the line.
    logger().debug("Connecting to " + server + ":" + std::to_string(port) + " using " + username +
                   "/***** redirecting to " + redirectHost + ":" + std::to_string(redirectPort) +
                   ", listening on 127.0.0.1:" + std::to_string(chosen));
    auto thread = std::make_shared<ForwardThread>(server, port, username, password, chosen, redirectHost,
                                                  redirectPort, std::move(waitTime));
    thread->listenOn(std::move(listener));
    thread->start();
    thread->waitStatus();
    // The port is read from the thread after waitStatus returns, not taken from `chosen`.
    return {thread, thread->localPort()};
}

} // namespace client::forward

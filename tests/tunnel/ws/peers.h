#pragma once
// Real peers for the tunnel tests: a TCP target, websockify in front of it (ws and wss with a test CA made
// at start), and a python3-websockets server for cases that need control over the server. Every process is
// started here on 127.0.0.1 and stopped by its own process id.

#include "client/core/log.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wstest {

using namespace std::chrono_literals;

// A child process in its own process group; stopped (group and all) when the object goes.
class Process {
  public:
    explicit Process(const std::vector<std::string>& argv);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // The next line of the child's standard output; throws when none comes within `limit`.
    std::string readLine(std::chrono::milliseconds limit = 10s);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// The directory of this test program's certificates and scratch files (made once, removed at exit).
const std::string& workDir();
// The authority the client trusts; SSL_CERT_FILE names it before any connection is made.
std::string certificate(const std::string& name);

// The target (see tests/fixtures/wstunnel/target.py), answering `name` to the command "name".
struct Target {
    explicit Target(const std::string& name = "target");
    Process process;
    int port;
};

// websockify in front of `targetPort`; with `cert`, TLS only, with that certificate and key.
struct Websockify {
    Websockify(int targetPort, const std::optional<std::string>& cert = std::nullopt);
    std::unique_ptr<Process> process;
    int port = 0;
    std::string url(const std::string& host = "127.0.0.1") const;
    bool tls = false;
};

// tests/fixtures/wstunnel/wsserver.py, recording into `recordFile` when given.
struct WsServer {
    explicit WsServer(const std::optional<std::string>& recordFile = std::nullopt);
    Process process;
    int port;
    std::string url(const std::string& path) const;
};

// ---- the local side of a tunnel ----

int connectTo(int port); // throws on failure
int freePort();          // free on 127.0.0.1 right now
void sendAll(int fd, const std::string& data);
// Reads exactly `size` bytes; fewer when the connection ends first.
std::string recvExact(int fd, std::size_t size, std::chrono::milliseconds limit = 30s);
std::string recvLine(int fd, std::chrono::milliseconds limit = 30s);
// Reads until the peer ends the connection; nullopt when it does not within `limit`.
std::optional<std::string> recvUntilClosed(int fd, std::chrono::milliseconds limit = 10s);
// A connected pair of loopback TCP sockets: {ours, theirs}.
std::pair<int, int> tcpPair();
std::string randomBytes(std::size_t size);
std::string sha256Hex(const std::string& data);
bool portAccepts(int port);

// Records every log line the tests' logger writes (the level is set to debug).
class LogCapture : public client::log::Handler {
  public:
    static LogCapture& instance();
    void handle(const client::log::Record& record) override;
    void clear();
    std::vector<client::log::Record> records() const;
    // Lines whose message contains `text`.
    std::size_t count(const std::string& text, std::optional<int> level = std::nullopt) const;
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) const;

  private:
    mutable std::mutex mutex_;
    std::vector<client::log::Record> records_;
};

// Polls `condition` until it holds or `limit` passes.
template <class Condition> bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace wstest

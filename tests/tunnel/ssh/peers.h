#pragma once
// Real peers for the forward tests: an OpenSSH server started through tests/fixtures/forward/sshd_peer.py,
// a TCP target on loopback, plain client sockets and a capture of the log.

#include "client/core/config.h"
#include "client/core/log.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace peers {

inline void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A null-terminated argument or environment vector over `words`, which must outlive it.
inline std::vector<char*> cStrings(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& word : words)
        out.push_back(word.data());
    out.push_back(nullptr);
    return out;
}

// Sets HOME (and the data directory below it) to `home` before the configuration is first computed: the
// cases rewrite ~/.ssh, and child processes inherit it. Aborts when the configuration came too early.
inline void usePrivateHome(const std::string& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    if (client::config().HOME != home) std::abort();
}

// ---- data with a checksum -----------------------------------------------------------------------

// A reproducible byte stream and the FNV-1a hash that both ends compute over it.
struct Pattern {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    void fill(char* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            out[i] = char(state);
        }
    }
};
struct Hash {
    uint64_t value = 1469598103934665603ull;
    uint64_t count = 0;
    void add(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            value = (value ^ uint8_t(data[i])) * 1099511628211ull;
        count += n;
    }
};

// ---- client sockets -------------------------------------------------------------------------------

// Connects to 127.0.0.1:port; -1 when refused. Reads and writes time out after 30 s so a fault cannot hang.
inline int connectLocal(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline int localPortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

inline bool sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}
inline bool sendAll(int fd, const std::string& text) {
    return sendAll(fd, text.data(), text.size());
}

// Reads until EOF (or an error / the time-out); returns what came.
inline std::string readToEnd(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// Resets the connection instead of closing it gracefully.
inline void resetClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// ---- TCP target -------------------------------------------------------------------------------------

// A TCP server on 127.0.0.1 that the forwards point at. The first line a client sends picks the mode:
//   "ECHO"     echoes every byte until EOF, then closes;
//   "SEND n"   sends n bytes of Pattern, then closes;
//   "SINK"     reads until EOF, then answers "<count> <hash>\n" and closes;
//   "ZERO n"   sends n zero bytes, then closes (cheap data for throughput figures);
//   "DROP"     reads until EOF, then answers "<count>\n" and closes.
class Target {
  public:
    Target() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(listener_ >= 0, "socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
        check(::listen(listener_, SOMAXCONN) == 0, "listen");
        port_ = localPortOf(listener_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Target() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& t : workers_)
            t.join();
    }
    int port() const { return port_; }

  private:
    void acceptLoop() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            workers_.emplace_back([fd] { serve(fd); });
        }
    }
    static void serve(int fd) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        std::vector<char> buffer(1 << 18);
        if (line == "ECHO") {
            for (;;) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0 || !sendAll(fd, buffer.data(), size_t(n))) break;
            }
        } else if (line.rfind("SEND ", 0) == 0) {
            uint64_t left = std::stoull(line.substr(5));
            Pattern pattern;
            while (left > 0) {
                size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
                pattern.fill(buffer.data(), n);
                if (!sendAll(fd, buffer.data(), n)) break;
                left -= n;
            }
        } else if (line.rfind("ZERO ", 0) == 0) {
            std::fill(buffer.begin(), buffer.end(), 0);
            for (uint64_t left = std::stoull(line.substr(5)); left > 0;) {
                size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
                if (!sendAll(fd, buffer.data(), n)) break;
                left -= n;
            }
        } else if (line == "DROP") {
            uint64_t count = 0;
            for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
                count += uint64_t(n);
            sendAll(fd, std::to_string(count) + "\n");
        } else if (line == "SINK") {
            Hash hash;
            for (;;) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                hash.add(buffer.data(), size_t(n));
            }
            sendAll(fd, std::to_string(hash.count) + " " + std::to_string(hash.value) + "\n");
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// Uploads `bytes` of Pattern through the port in SINK mode, half-closes, and returns the target's answer
// next to what was sent, as "<count> <hash>" each.
inline std::pair<std::string, std::string> upload(int port, size_t bytes) {
    int fd = connectLocal(port);
    if (fd < 0) return {"refused", ""};
    sendAll(fd, "SINK\n");
    Pattern pattern;
    Hash sent;
    std::vector<char> buffer(1 << 16);
    for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, buffer.size());
        pattern.fill(buffer.data(), n);
        sent.add(buffer.data(), n);
        if (!sendAll(fd, buffer.data(), n)) break;
        left -= n;
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer = readToEnd(fd);
    ::close(fd);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return {answer, std::to_string(sent.count) + " " + std::to_string(sent.value)};
}

// Downloads `bytes` of Pattern in SEND mode; true when every byte arrived intact. `slowStart` bytes are read
// in small pieces with pauses first, so the forward has to hold data back.
inline bool download(int port, size_t bytes, size_t slowStart = 0) {
    int fd = connectLocal(port);
    if (fd < 0) return false;
    sendAll(fd, "SEND " + std::to_string(bytes) + "\n");
    Pattern pattern;
    Hash expected, got;
    std::vector<char> buffer(1 << 16), reference(1 << 16);
    size_t total = 0;
    for (;;) {
        size_t want = total < slowStart ? 4096 : buffer.size();
        ssize_t n = ::recv(fd, buffer.data(), want, 0);
        if (n <= 0) break;
        got.add(buffer.data(), size_t(n));
        total += size_t(n);
        if (total < slowStart) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(fd);
    for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, reference.size());
        pattern.fill(reference.data(), n);
        expected.add(reference.data(), n);
        left -= n;
    }
    return got.count == expected.count && got.value == expected.value;
}

// A connection in ECHO mode; -1 when refused.
inline int openEcho(int port) {
    int fd = connectLocal(port);
    if (fd >= 0) sendAll(fd, "ECHO\n");
    return fd;
}

// Sends `text` on an ECHO connection and reads as many bytes back.
inline std::string echoOnce(int fd, const std::string& text) {
    if (!sendAll(fd, text)) return {};
    std::string out;
    char buffer[4096];
    while (out.size() < text.size()) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// ---- sshd -------------------------------------------------------------------------------------------

// The fixture process and its sshd; stopped by PID when destroyed.
class Sshd {
  public:
    explicit Sshd(const std::string& dir, const std::string& extraArgs = {}) {
        int in[2], out[2];
        check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0, "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = std::string(KVMR_FIXTURES_DIR) + "/forward/sshd_peer.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, dir};
        std::istringstream extra(extraArgs);
        for (std::string word; extra >> word;)
            args.push_back(word);
        std::vector<char*> argv = cStrings(args);
        int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (rc != 0) throw std::runtime_error("cannot start the sshd fixture");
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.empty()) throw std::runtime_error("the sshd fixture did not start");
        auto info = nlohmann::json::parse(line);
        port = info["port"];
        user = info["user"];
        password = info["password"];
        hostKey = info["hostkey_pub"];
        otherKey = info["other_pub"];
        log = info["log"];
    }
    ~Sshd() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(stdin_);
    }
    // Password log-ins the server has accepted so far.
    int acceptedLogins() const {
        std::ifstream in(log);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("Accepted password for") != std::string::npos) ++count;
        return count;
    }

    int port = 0;
    std::string user, password, hostKey, otherKey, log;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// ---- log capture ------------------------------------------------------------------------------------

class LogCapture : public client::log::Handler {
  public:
    void handle(const client::log::Record& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }
    std::vector<client::log::Record> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }
    // Records whose message contains `text` (at `level` when given).
    int count(const std::string& text, int level = 0) const {
        int n = 0;
        for (auto& r : records())
            if (r.message.find(text) != std::string::npos && (level == 0 || r.level == level)) ++n;
        return n;
    }
    bool has(const std::string& text, int level = 0) const { return count(text, level) > 0; }
    bool anyContains(const std::string& text) const {
        for (auto& r : records())
            if (r.message.find(text) != std::string::npos || r.error.find(text) != std::string::npos)
                return true;
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<client::log::Record> records_;
};

// ---- what a suite shares ------------------------------------------------------------------------------

// A private HOME below the build tree, the sshd, the target, and a capture of the log at debug level.
struct Suite {
    explicit Suite(const std::string& name)
        : scratch(std::filesystem::path(KVMR_BINARY_DIR) / "tests" / name), home(makeHome(scratch)),
          sshd(scratch.string()), capture(std::make_shared<LogCapture>()) {
        client::logger().addHandler(capture);
        client::logger().setLevel(client::log::DEBUG);
    }
    static std::string makeHome(const std::filesystem::path& scratch) {
        std::filesystem::create_directories(scratch);
        std::string home = (scratch / "home").string();
        usePrivateHome(home);
        return home;
    }

    std::filesystem::path scratch;
    std::string home;
    Sshd sshd;
    Target target;
    std::shared_ptr<LogCapture> capture;
};

} // namespace peers

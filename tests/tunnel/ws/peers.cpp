/*
 * Support for the tunnel tests: child processes for the test peers, loopback socket helpers with
 * deadlines, random data and SHA-256 digests, and a log handler that records every message. A
 * global test environment creates the work directory before any test runs. Making that directory
 * generates the certificates and points SSL_CERT_FILE at their CA. It also routes DEBUG-level
 * logging into LogCapture. The peers (Target, Websockify, WsServer) each start a Process and read
 * the port the peer prints first, or wait until the port accepts. Each peer's stderr goes to a log
 * file in the work directory.
 */
#include "peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so children inherit this process's environment, SSL_CERT_FILE included.
extern char** environ;

namespace wstest {

namespace {

std::string fixture(const std::string& name) {
    return std::string(KVMR_FIXTURES_DIR) + "/wstunnel/" + name;
}

// Milliseconds left until `end`, at least 0.
int msLeft(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits until `fd` is readable or `end` passes. It retries on EINTR with the time still left and
// returns false on timeout or a poll error.
bool waitReadable(int fd, std::chrono::steady_clock::time_point end) {
    pollfd wait{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&wait, 1, msLeft(end));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Runs before any test. It creates the work directory and certificates, lowers the log level to
// DEBUG and adds the capture handler.
class PeersEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        workDir();
        client::logger().setLevel(client::log::DEBUG);
        // The deleter does nothing because LogCapture::instance() is a function-local static; the
        // shared_ptr must never delete it.
        client::logger().addHandler(
            std::shared_ptr<client::log::Handler>(&LogCapture::instance(), [](auto*) {}));
    }
};

// Registered during static initialisation; gtest takes ownership of the environment object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

} // namespace

// ---- processes ----

Process::Process(const std::vector<std::string>& argv) {
    int pipeFds[2];
    // O_CLOEXEC keeps other children from inheriting the pipe. The dup2 onto the child's stdout
    // gives a descriptor without that flag, so the child still writes there.
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
    // Named after the program's base name: /usr/bin/python3 logs to python3.log. Opening with
    // O_APPEND lets several children of one program share the file.
    std::string logFile = workDir() + "/" + std::filesystem::path(argv[0]).filename().string() + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child leads a new process group whose id is its own pid. That lets the destructor signal
    // its whole tree with kill(-pid_).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a full path.
    int rc = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
        ::close(out_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Process::~Process() {
    if (out_ >= 0) ::close(out_);
    // SIGTERM goes to the whole group, which then gets up to 500 × 10 ms = 5 s to exit. The group
    // is killed either way, so children the leader left behind do not linger.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::kill(-pid_, SIGKILL); // children the group leader left behind
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// `limit` covers the whole call, not each read. Bytes after the newline stay in pending_ for the
// next call. A timeout or the child's end of output throws.
std::string Process::readLine(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pending_.find('\n') == std::string::npos) {
        if (!waitReadable(out_, end)) throw std::runtime_error("no output from the test peer");
        char buffer[256];
        ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("the test peer ended");
        pending_.append(buffer, std::size_t(got));
    }
    auto newline = pending_.find('\n');
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    return line;
}

const std::string& workDir() {
    // Created once, on first use, by thread-safe static initialisation. The certificate script
    // writes into the new directory.
    static const std::string dir = [] {
        char pattern[] = "/tmp/kvmr-wstunnel-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        std::string path = pattern;
        std::string command = fixture("make-certs.sh") + " " + path;
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make test certificates");
        ::setenv("SSL_CERT_FILE", (path + "/ca.pem").c_str(), 1);
        // A static whose destructor deletes the directory and its contents at process exit.
        static struct Remover {
            std::string path;
            ~Remover() { std::filesystem::remove_all(path); }
        } remover{path};
        return path;
    }();
    return dir;
}

std::string certificate(const std::string& name) {
    return workDir() + "/" + name;
}

Target::Target(const std::string& name)
    : process({"/usr/bin/python3", fixture("target.py"), "--name", name}),
      port(std::stoi(process.readLine())) {}

Websockify::Websockify(int targetPort, const std::optional<std::string>& cert) : tls(cert.has_value()) {
    // The port freePort reports can be taken again before websockify binds it. So each of up to 5
    // attempts picks a fresh port, waits up to 10 s for it to accept, and otherwise ends that
    // process.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        std::vector<std::string> argv{"/usr/bin/websockify"};
        if (cert) {
            argv.insert(argv.end(), {"--cert", certificate(*cert + ".pem"), "--key",
                                     certificate(*cert + ".key"), "--ssl-only"});
        }
        argv.push_back("127.0.0.1:" + std::to_string(port));
        argv.push_back("127.0.0.1:" + std::to_string(targetPort));
        process = std::make_unique<Process>(argv);
        if (eventually([&] { return portAccepts(port); }, 10s)) return;
        process.reset();
    }
    throw std::runtime_error("websockify did not start");
}

std::string Websockify::url(const std::string& host) const {
    return (tls ? "wss://" : "ws://") + host + ":" + std::to_string(port) + "/";
}

WsServer::WsServer(const std::optional<std::string>& recordFile)
    : process([&] {
          std::vector<std::string> argv{"/usr/bin/python3", fixture("wsserver.py")};
          // With a record file, wsserver.py is started with --record.
          if (recordFile) argv.insert(argv.end(), {"--record", *recordFile});
          return argv;
      }()),
      port(std::stoi(process.readLine())) {}

std::string WsServer::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(port) + path;
}

// ---- the local side ----

int freePort() {
    // Binding to port 0 lets the kernel choose a free loopback port. The socket is closed before
    // returning, so the port is only likely to stay free.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed before throwing, so callers need not close it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    return fd;
}

// True when a connection to the loopback port succeeds; the connection is closed at once.
bool portAccepts(int port) {
    try {
        ::close(connectTo(port));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an EPIPE error instead of SIGPIPE
        // ending the test process.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("send failed");
        }
        sent += std::size_t(n);
    }
}

// Returns fewer than `size` bytes if the deadline passes or the peer ends or fails. Callers
// compare the length.
std::string recvExact(int fd, std::size_t size, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::string data;
    data.resize(size);
    std::size_t got = 0;
    while (got < size && waitReadable(fd, end)) {
        ssize_t n = ::recv(fd, data.data() + got, size - got, 0);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    data.resize(got);
    return data;
}

// Reads one byte at a time so nothing past the newline is consumed. On timeout or end of data, the
// partial line comes back without a newline, the same as an empty line.
std::string recvLine(int fd, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::string line;
    char c;
    while (waitReadable(fd, end) && ::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

// nullopt means only that the deadline passed with the connection still open. An end of data or an
// error returns what was received so far.
std::optional<std::string> recvUntilClosed(int fd, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::string data;
    char buffer[65536];
    while (waitReadable(fd, end)) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return data; // an end or a reset
        data.append(buffer, std::size_t(n));
    }
    return std::nullopt;
}

// A connected loopback TCP pair: the first element is the connecting side, the second the accepted
// one. connect completes through the backlog before accept is called, and the listener is then
// closed.
std::pair<int, int> tcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int ours = connectTo(ntohs(address.sin_port));
    int theirs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return {ours, theirs};
}

std::string randomBytes(std::size_t size) {
    // One engine per thread: the relay suites draw from many client threads at once.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string data(size, '\0');
    // Whole 8-byte words from the engine, then one engine call per remaining byte. For 13 bytes,
    // bytes 0–7 come from one word and bytes 8–12 from five calls.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        auto value = generator();
        std::memcpy(&data[i], &value, 8);
    }
    for (std::size_t i = size - size % 8; i < size; ++i)
        data[i] = char(generator());
    return data;
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, written as 64 lowercase hex characters, high nibble first.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// ---- log capture ----

LogCapture& LogCapture::instance() {
    static LogCapture capture;
    return capture;
}

void LogCapture::handle(const client::log::Record& record) {
    // Log records can come from many threads at once, so every access to records_ holds the mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

std::vector<client::log::Record> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

// Counts records whose message contains `text` as a substring, at `level` only when one is given.
std::size_t LogCapture::count(const std::string& text, std::optional<int> level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& record : records_)
        if (record.message.find(text) != std::string::npos && (!level || record.level == *level)) ++n;
    return n;
}

// Polls count until a matching message appears or `limit` passes.
bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds limit) const {
    return eventually([&] { return count(text) > 0; }, limit);
}

} // namespace wstest

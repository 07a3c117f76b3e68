// Throughput and latency of the WebSocket tunnel, side by side with a python3-websockets client relay, in one
// run through two servers in front of the same target: websockify (ws and wss) and bench-wsserver, a fast
// WebSocket-to-TCP server that takes the server out of the way. A direct reader and writer, which speak
// WebSocket to a server themselves with no relay and no local program, give each server's own ceiling.
// Prints figures; asserts nothing.
//
//   build/bench/bench-wstunnel [--size MiB] [--passes N] [--parallel-mib M (0 leaves the 50-stream step out)]
//                              [--only relay,relay (e.g. event-fast,direct-fast: measures no other relay
//                                                   or direct client, for a profile)]
//                              [--steps up,down,rtt (the steps to measure; the 50-stream step goes with rtt)]

#include "client/core/threads.h"
#include "client/tunnel/ws/wstunnel.h"
#include "support/congestion.h"
#include "support/listed.h"
#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

using namespace wstest;
using Clock = std::chrono::steady_clock;

namespace {

// A target fast enough not to be the limit: "sink N" answers "ok" after N bytes, "source N" sends N bytes,
// "echo" echoes.
class FastTarget {
  public:
    FastTarget() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, SOMAXCONN);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        std::thread([this] {
            for (;;) {
                int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) return;
                std::thread([conn] { serve(conn); }).detach();
            }
        }).detach();
    }
    int port = 0;

  private:
    static void serve(int fd) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string command = recvLine(fd);
        static std::vector<char> block(1 << 20, 'x');
        std::vector<char> buffer(1 << 20);
        if (command.rfind("sink ", 0) == 0) {
            long long left = std::stoll(command.substr(5));
            while (left > 0) {
                ssize_t n = ::recv(fd, buffer.data(), std::min<long long>(left, (long long)buffer.size()), 0);
                if (n <= 0) break;
                left -= n;
            }
            sendAll(fd, "ok\n");
        } else if (command.rfind("source ", 0) == 0) {
            long long left = std::stoll(command.substr(7));
            while (left > 0) {
                ssize_t n = ::send(fd, block.data(), std::min<long long>(left, (long long)block.size()),
                                   MSG_NOSIGNAL);
                if (n <= 0) break;
                left -= n;
            }
        } else if (command == "echo") {
            for (;;) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                if (::send(fd, buffer.data(), std::size_t(n), MSG_NOSIGNAL) != n) break;
            }
        }
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        ::close(fd);
    }
    int fd_ = -1;
};

// A connection whose reads and writes give up after 30 s, so that a stream a relay or server leaves hanging
// counts as failed instead of stopping the run.
int connectTimed(int port) {
    int fd = connectTo(port);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double upload(int port, long long size) {
    int fd = connectTimed(port);
    static const std::string block(1 << 16, 'u'); // the size a local program would write at once
    auto start = Clock::now();
    sendAll(fd, "sink " + std::to_string(size) + "\n");
    for (long long sent = 0; sent < size; sent += (long long)block.size())
        sendAll(fd, block);
    recvLine(fd, std::chrono::minutes(5));
    double s = seconds(Clock::now() - start);
    ::close(fd);
    return double(size) / (1 << 20) / s;
}

double download(int port, long long size) {
    int fd = connectTimed(port);
    std::vector<char> buffer(1 << 20);
    auto start = Clock::now();
    sendAll(fd, "source " + std::to_string(size) + "\n");
    long long got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += n;
    }
    double s = seconds(Clock::now() - start);
    ::close(fd);
    return double(got) / (1 << 20) / s;
}

// A WebSocket connection made by hand to a server, for the direct reader and writer: masked binary frames
// with a zero mask key (so payload goes as it is), and the payload of whatever frames come back.
class DirectClient {
  public:
    explicit DirectClient(int wsPort) : fd_(connectTimed(wsPort)) {
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sendAll(fd_, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wsPort) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                         "AAAAAAAAAAAAAAAAAAAAAA==\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: "
                         "binary\r\n\r\n");
        std::string response;
        while (response.size() < 4 || response.compare(response.size() - 4, 4, "\r\n\r\n") != 0) {
            std::string byte = recvExact(fd_, 1);
            if (byte.empty()) break;
            response += byte;
        }
        open_ = response.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~DirectClient() { ::close(fd_); }
    bool open() const { return open_; }

    // One binary message of `payload`.
    void send(const std::string& payload) { sendAll(fd_, header(payload.size()) + payload); }

    // Reads frames until `enough` payload bytes came or the connection ends; returns how many came.
    long long receive(long long enough) {
        std::vector<char> buffer(1 << 20);
        std::string frameHeader;
        long long payload = 0, frameLeft = 0;
        while (payload < enough) {
            ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n;) {
                if (frameLeft > 0) {
                    long long take = std::min<long long>(frameLeft, n - i);
                    frameLeft -= take;
                    payload += take;
                    i += take;
                    continue;
                }
                frameHeader.push_back(buffer[i++]);
                if (frameHeader.size() < 2) continue;
                const int length7 = frameHeader[1] & 0x7f;
                const std::size_t lengthBytes = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
                const std::size_t headerSize = 2 + lengthBytes + ((frameHeader[1] & 0x80) ? 4 : 0);
                if (frameHeader.size() < headerSize) continue;
                frameLeft = length7;
                if (lengthBytes) {
                    frameLeft = 0;
                    for (std::size_t k = 0; k < lengthBytes; ++k)
                        frameLeft = frameLeft << 8 | (unsigned char)frameHeader[2 + k];
                }
                frameHeader.clear();
            }
        }
        return payload;
    }

    static std::string header(std::size_t size) {
        std::string h{char(0x82)};
        if (size < 126) {
            h += char(0x80 | size);
        } else if (size < 65536) {
            h += {char(0x80 | 126), char(size >> 8), char(size & 0xff)};
        } else {
            h += char(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                h += char((size >> shift) & 0xff);
        }
        return h + std::string(4, '\0');
    }
    int fd() const { return fd_; }

  private:
    int fd_;
    bool open_ = false;
};

// A server's own download ceiling: a direct reader throws the payload away. No relay can download faster
// through the same server.
double directDownload(int wsPort, long long size) {
    DirectClient client(wsPort);
    if (!client.open()) return 0;
    auto start = Clock::now();
    client.send("source " + std::to_string(size) + "\n");
    long long got = client.receive(size);
    return double(got) / (1 << 20) / seconds(Clock::now() - start);
}

// A server's own upload ceiling: a direct writer sends messages of the most a relay sends at once (65535
// bytes), each as one frame in one send, and waits for the target's answer.
double directUpload(int wsPort, long long size) {
    DirectClient client(wsPort);
    if (!client.open()) return 0;
    constexpr std::size_t message = 65535;
    const std::string frame = DirectClient::header(message) + std::string(message, 'u');
    auto start = Clock::now();
    client.send("sink " + std::to_string(size) + "\n");
    long long sent = 0;
    for (; sent + (long long)message <= size; sent += message)
        sendAll(client.fd(), frame);
    if (sent < size) client.send(std::string(std::size_t(size - sent), 'u'));
    if (client.receive(3) < 3) return 0; // "ok\n"
    return double(size) / (1 << 20) / seconds(Clock::now() - start);
}

// Round trips of 64-byte messages: {median, 99th percentile} in microseconds.
std::pair<double, double> roundTrips(int port, int count) {
    int fd = connectTimed(port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sendAll(fd, "echo\n");
    std::string message(64, 'r');
    std::vector<double> samples;
    for (int i = 0; i < count + 50; ++i) {
        auto start = Clock::now();
        sendAll(fd, message);
        if (recvExact(fd, message.size()).size() != message.size()) break;
        if (i >= 50) samples.push_back(seconds(Clock::now() - start) * 1e6);
    }
    ::close(fd);
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return {0, 0};
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// 50 connections, each echoing `size` bytes, all at once: seconds until the last is done.
double parallel(int port, long long size) {
    std::vector<std::thread> clients;
    std::atomic<int> failed{0};
    auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&] {
            int fd = connectTimed(port);
            sendAll(fd, "echo\n");
            std::thread writer([&] {
                static const std::string block(1 << 16, 'p');
                try {
                    for (long long sent = 0; sent < size; sent += (long long)block.size())
                        sendAll(fd, block);
                } catch (const std::exception&) { // timed out: the reader counts the stream as failed
                }
            });
            std::vector<char> buffer(1 << 16);
            long long got = 0;
            while (got < size) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                got += n;
            }
            writer.join();
            if (got != size) ++failed;
            ::close(fd);
        });
    }
    for (auto& c : clients)
        c.join();
    double s = seconds(Clock::now() - start);
    return failed ? -s : s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    std::vector<double> up, down, p50, p99, par;
};

// bench-wsserver in front of `targetPort`.
struct FastServer {
    explicit FastServer(int targetPort)
        : process({KVMR_WSSERVER, std::to_string(targetPort)}), port(std::stoi(process.readLine())) {}
    Process process;
    int port;
    std::string url() const { return "ws://localhost:" + std::to_string(port) + "/"; }
};

// A server as the figures name it: its relays are "<relay>-<server>".
struct Server {
    std::string name;
    std::string url;
    int port;
    bool direct; // plain ws: the direct reader and writer can speak to it
};

} // namespace

int main(int argc, char** argv) {
    long long sizeMiB = 512;
    int passes = 3;
    long long parallelMiB = 20;
    std::string only, steps;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        if (!std::strcmp(argv[i], "--steps")) steps = argv[i + 1];
        if (!std::strcmp(argv[i], "--size")) sizeMiB = std::atoll(argv[i + 1]);
        if (!std::strcmp(argv[i], "--passes")) passes = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--parallel-mib")) parallelMiB = std::atoll(argv[i + 1]);
    }
    const long long size = sizeMiB << 20;
    ::setenv("XDG_DATA_HOME", (workDir() + "/data").c_str(), 1); // the bench's log stays out of the user's

    FastTarget target;
    Websockify ws(target.port), wss(target.port, std::string("server"));
    FastServer fast(target.port);
    const std::vector<Server> servers = {{"ws", ws.url("localhost"), ws.port, true},
                                         {"wss", wss.url("localhost"), wss.port, false},
                                         {"fast", fast.url(), fast.port, true}};

    // name -> local port
    std::vector<std::pair<std::string, int>> relays;
    std::vector<std::unique_ptr<Process>> pythonRelays;
    std::vector<std::shared_ptr<client::wstunnel::SocketThread>> listeners;
    for (const auto& server : servers) {
        pythonRelays.push_back(std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", KVMR_BENCH_DIR "/pyrelay.py", server.url}));
        relays.push_back({"python-" + server.name, std::stoi(pythonRelays.back()->readLine())});
        for (const auto* relayClass : {&client::wstunnel::WSTunnelLomondThread::relayClass,
                                       &client::wstunnel::WSTunnelWebsocketThread::relayClass}) {
            auto handle = client::wstunnel::openTunnel(*relayClass, server.url, std::nullopt,
                                                       client::wstunnel::Timeout());
            listeners.push_back(handle.thread);
            std::string name =
                relayClass == &client::wstunnel::WSTunnelLomondThread::relayClass ? "event" : "select";
            relays.push_back({name + "-" + server.name, int(handle.port)});
        }
    }

    std::map<std::string, Figures> figures;
    std::map<std::string, std::vector<double>> directDown, directUp;
    auto step = [&](const char* what) { return kvmr::bench::listed(steps, what); };
    for (int pass = 0; pass < passes; ++pass) {
        for (const auto& server : servers) {
            if (!server.direct || !kvmr::bench::listed(only, "direct-" + server.name)) continue;
            if (step("down")) directDown[server.name].push_back(directDownload(server.port, size));
            if (step("up")) directUp[server.name].push_back(directUpload(server.port, size));
        }
        for (const auto& [name, port] : relays) {
            if (!kvmr::bench::listed(only, name)) continue;
            auto& f = figures[name];
            try {
                if (step("up")) f.up.push_back(upload(port, size));
                if (step("down")) f.down.push_back(download(port, size));
                if (step("rtt")) {
                    auto [p50, p99] = roundTrips(port, 2000);
                    f.p50.push_back(p50);
                    f.p99.push_back(p99);
                    if (parallelMiB > 0) f.par.push_back(parallel(port, parallelMiB << 20));
                }
                std::fprintf(stderr, "pass %d %-12s done\n", pass + 1, name.c_str());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "pass %d %-12s failed: %s\n", pass + 1, name.c_str(), e.what());
            }
        }
    }

    // A figure and a ratio of two figures as printed; "-" where a step or a relay was left out of the run.
    auto shown = [](double value, const char* format) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    auto figure = [&](const std::vector<double>& values) {
        return values.empty() ? std::string("-") : shown(median(values), "%.0f");
    };
    auto ratio = [&](const std::vector<double>& of, const std::vector<double>& to,
                     const char* format = "%.2f", double scale = 1) {
        if (of.empty() || to.empty() || median(to) <= 0) return std::string("-");
        return shown(scale * median(of) / median(to), format);
    };
    std::printf("\nWebSocket tunnel, %lld MiB per stream, medians of %d passes (ratio: to the Python relay "
                "through the same server); TCP congestion control on this machine: %s\n\n",
                sizeMiB, passes, kvmr::bench::congestionControl().c_str());
    std::printf("%-12s %16s %16s %16s %16s %18s\n", "relay", "up MiB/s", "down MiB/s", "rtt p50 us",
                "rtt p99 us", "50-stream echo s");
    for (const auto& server : servers) {
        if (server.direct && kvmr::bench::listed(only, "direct-" + server.name))
            std::printf("%-12s %8s %16s   (the server's own ceiling: a direct writer and reader)\n",
                        ("direct-" + server.name).c_str(), figure(directUp[server.name]).c_str(),
                        figure(directDown[server.name]).c_str());
        const auto& anchor = figures["python-" + server.name];
        for (const auto& [name, port] : relays) {
            (void)port;
            if (name.substr(name.find('-') + 1) != server.name || !kvmr::bench::listed(only, name)) continue;
            const auto& f = figures[name];
            const double par = median(f.par);
            std::printf("%-12s %8s (%4sx) %8s (%4sx) %8s (%4sx) %8s (%4sx)", name.c_str(),
                        figure(f.up).c_str(), ratio(f.up, anchor.up).c_str(), figure(f.down).c_str(),
                        ratio(f.down, anchor.down).c_str(), figure(f.p50).c_str(),
                        ratio(f.p50, anchor.p50).c_str(), figure(f.p99).c_str(),
                        ratio(f.p99, anchor.p99).c_str());
            if (f.par.empty()) // the 50-stream step was left out
                std::printf(" %18s\n", "-");
            else
                std::printf(" %9.2f (%4sx)%s\n", std::abs(par), ratio(f.par, anchor.par).c_str(),
                            par < 0 ? " FAILED" : "");
        }
    }

    std::printf("\n");
    for (const char* relay : {"event", "select"}) {
        const auto& f = figures[std::string(relay) + "-fast"];
        std::printf("%s-fast against the direct reader and writer through bench-wsserver: down %s, up %s\n",
                    relay, ratio(f.down, directDown["fast"]).c_str(), ratio(f.up, directUp["fast"]).c_str());
    }
    const auto& pyWs = figures["python-ws"];
    for (const char* relay : {"event-ws", "select-ws", "event-wss"}) {
        const auto& f = figures[relay];
        std::printf("%s against the Python relay over ws: up %sx, down %sx\n", relay,
                    ratio(f.up, pyWs.up).c_str(), ratio(f.down, pyWs.down).c_str());
    }
    const auto &topDown = directDown["ws"], &topUp = directUp["ws"];
    if (topDown.empty() && topUp.empty()) {
        // websockify's direct client was left out of the run
    } else if ((!topDown.empty() && median(topDown) <= 0) || (!topUp.empty() && median(topUp) <= 0)) {
        std::printf("websockify's own ceiling over ws: the direct client's handshake was refused\n");
    } else {
        std::printf(
            "websockify's own ceiling over ws (a direct client, no relay): down %s MiB/s (%sx the Python "
            "relay), up %s MiB/s (%sx); event-ws reaches %s / %s of it, select-ws %s / %s\n",
            figure(topDown).c_str(), ratio(topDown, pyWs.down).c_str(), figure(topUp).c_str(),
            ratio(topUp, pyWs.up).c_str(), ratio(figures["event-ws"].down, topDown, "%.0f %%", 100).c_str(),
            ratio(figures["event-ws"].up, topUp, "%.0f %%", 100).c_str(),
            ratio(figures["select-ws"].down, topDown, "%.0f %%", 100).c_str(),
            ratio(figures["select-ws"].up, topUp, "%.0f %%", 100).c_str());
    }

    for (auto& listener : listeners)
        listener->close();
    pythonRelays.clear();
    client::script::joinThreads();
    return 0;
}

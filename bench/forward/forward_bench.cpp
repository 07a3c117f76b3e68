// Throughput, latency, parallel streams and time to first byte of our SSH forward next to OpenSSH's
// `ssh -N -L`, against the same sshd offering its default ciphers and the same TCP target on loopback: ours
// with its own cipher choice, ssh -L with its default and with each cipher a user could pick with -c, in one
// interleaved run. Medians of several passes; the ratio is ours against the best ssh -L of the row (the
// fastest rate, the shortest time). Needs root (the sshd fixture makes a throwaway account).
//   bench-forward [--passes N] [--mib M] [--ciphers a,b (what ssh -L is given with -c)]
//                 [--only down,up,rtt,streams (the steps to measure, e.g. one alone for a profile)]
//                 [--rows 0,2 (the columns to measure: 0 is ours, 1 ssh -L with its default cipher)]

#include "client/core/config.h"
#include "client/tunnel/ssh/forward.h"
#include "support/congestion.h"
#include "support/listed.h"
#include "client/core/log.h"

#include "tunnel/ssh/peers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kvmr::bench::listed;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Connects, retrying while nothing listens yet (ssh -L binds after its log-in).
int connectWhenListening(int port, double limitSeconds = 20) {
    auto start = Clock::now();
    for (;;) {
        int fd = peers::connectLocal(port);
        if (fd >= 0 || secondsSince(start) > limitSeconds) return fd;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// One round trip of one byte; the time to first byte ends here.
bool firstByte(int port) {
    int fd = connectWhenListening(port);
    bool ok = fd >= 0 && peers::sendAll(fd, "ECHO\n") && peers::echoOnce(fd, "x") == "x";
    if (fd >= 0) ::close(fd);
    return ok;
}

double uploadMiBs(int port, size_t bytes) {
    int fd = peers::connectLocal(port);
    peers::sendAll(fd, "DROP\n");
    std::vector<char> block(1 << 20, 'u');
    auto start = Clock::now();
    for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, block.size());
        if (!peers::sendAll(fd, block.data(), n)) break;
        left -= n;
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer = peers::readToEnd(fd);
    double took = secondsSince(start);
    ::close(fd);
    if (std::stoull(answer.empty() ? "0" : answer) != bytes) return 0;
    return double(bytes) / (1 << 20) / took;
}

double downloadMiBs(int port, size_t bytes) {
    int fd = peers::connectLocal(port);
    auto start = Clock::now();
    peers::sendAll(fd, "ZERO " + std::to_string(bytes) + "\n");
    std::vector<char> block(1 << 20);
    size_t got = 0;
    for (ssize_t n; (n = ::recv(fd, block.data(), block.size(), 0)) > 0;)
        got += size_t(n);
    double took = secondsSince(start);
    ::close(fd);
    return got == bytes ? double(bytes) / (1 << 20) / took : 0;
}

// Median and 99th percentile of 64-byte echo round trips, in microseconds.
std::pair<double, double> roundTrips(int port, int count) {
    int fd = peers::connectLocal(port);
    peers::sendAll(fd, "ECHO\n");
    std::string message(64, 'r');
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        peers::echoOnce(fd, message);
        samples.push_back(secondsSince(start) * 1e6);
    }
    ::close(fd);
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// `streams` connections at once, half uploading and half downloading `bytes` each; seconds until all ended.
double parallelSeconds(int port, int streams, size_t bytes) {
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < streams; ++i)
        threads.emplace_back([=] { i % 2 ? uploadMiBs(port, bytes) : downloadMiBs(port, bytes); });
    for (auto& t : threads)
        t.join();
    return secondsSince(start);
}

struct Tunnel {
    std::function<int()> open; // returns the local port once the first byte went through
    std::function<void()> close;
};

Tunnel ours(const peers::Sshd& sshd, int target) {
    auto thread = std::make_shared<std::shared_ptr<client::forward::ForwardThread>>();
    return {[&sshd, target, thread] {
                auto [t, port] = client::forward::forward("127.0.0.1", sshd.port, sshd.user, sshd.password,
                                                          "127.0.0.1", target, std::nullopt, 3600);
                *thread = t;
                return t->status() == 1 && firstByte(port) ? port : -1;
            },
            [thread] {
                (*thread)->stop();
                (*thread)->join();
            }};
}

Tunnel opensshL(const peers::Sshd& sshd, int target, const std::string& cipher, const fs::path& dir) {
    auto pid = std::make_shared<pid_t>(-1);
    return {[&sshd, target, cipher, dir, pid] {
                int port = client::forward::drawLocalPort();
                std::vector<std::string> args = {"/usr/bin/ssh",
                                                 "-N",
                                                 "-F",
                                                 "/dev/null",
                                                 "-L",
                                                 std::to_string(port) +
                                                     ":127.0.0.1:" + std::to_string(target),
                                                 "-p",
                                                 std::to_string(sshd.port),
                                                 "-o",
                                                 "UserKnownHostsFile=" + (dir / "known_hosts").string(),
                                                 "-o",
                                                 "StrictHostKeyChecking=yes",
                                                 "-o",
                                                 "PubkeyAuthentication=no",
                                                 "-o",
                                                 "PreferredAuthentications=password",
                                                 "-o",
                                                 "ExitOnForwardFailure=yes",
                                                 sshd.user + "@127.0.0.1"};
                if (!cipher.empty()) args.insert(args.end() - 1, {"-c", cipher});
                std::vector<char*> argv = peers::cStrings(args);
                std::vector<std::string> env = {"SSH_ASKPASS=" + (dir / "askpass").string(),
                                                "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none",
                                                "HOME=" + dir.string(), "PATH=/usr/bin:/bin"};
                std::vector<char*> envp = peers::cStrings(env);
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
                ::posix_spawn(pid.get(), argv[0], &actions, nullptr, argv.data(), envp.data());
                posix_spawn_file_actions_destroy(&actions);
                return firstByte(port) ? port : -1;
            },
            [pid] {
                ::kill(*pid, SIGTERM);
                ::waitpid(*pid, nullptr, 0);
            }};
}

struct Figures {
    std::map<std::string, std::vector<double>> samples;
    void add(const std::string& name, double value) { samples[name].push_back(value); }
    double get(const std::string& name) const {
        auto it = samples.find(name);
        return it == samples.end() ? 0 : median(it->second);
    }
};

void measure(Tunnel tunnel, Figures& figures, size_t bytes, const std::string& steps) {
    auto start = Clock::now();
    int port = tunnel.open();
    if (port < 0) {
        std::fprintf(stderr, "tunnel did not start\n");
        tunnel.close();
        return;
    }
    figures.add("ttfb ms", secondsSince(start) * 1000);
    if (listed(steps, "up")) figures.add("up MiB/s", uploadMiBs(port, bytes));
    if (listed(steps, "down")) figures.add("down MiB/s", downloadMiBs(port, bytes));
    if (listed(steps, "rtt")) {
        auto [p50, p99] = roundTrips(port, 2000);
        figures.add("rtt p50 us", p50);
        figures.add("rtt p99 us", p99);
    }
    if (listed(steps, "streams")) {
        figures.add("32 streams s", parallelSeconds(port, 32, 20u << 20));
        figures.add("50 streams s", parallelSeconds(port, 50, 20u << 20));
    }
    tunnel.close();
}

} // namespace

int main(int argc, char** argv) {
    int passes = 3;
    size_t mib = 1024;
    std::vector<std::string> ciphers = {"aes128-gcm@openssh.com"};
    std::string steps, rows;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--passes")
            passes = std::stoi(value);
        else if (option == "--mib")
            mib = std::stoul(value);
        else if (option == "--only")
            steps = value;
        else if (option == "--rows")
            rows = value;
        else if (option == "--ciphers") {
            ciphers.clear();
            std::stringstream list(value);
            for (std::string c; std::getline(list, c, ',');)
                ciphers.push_back(c);
        }
    }

    fs::path dir = fs::temp_directory_path() / ("bench-forward-" + std::to_string(::getpid()));
    fs::create_directories(dir / ".ssh");
    peers::usePrivateHome(dir.string());
    peers::Target target;
    peers::Sshd sshd((dir / "sshd").string());
    std::ofstream(dir / ".ssh" / "known_hosts") << "[127.0.0.1]:" << sshd.port << " " << sshd.hostKey << "\n";
    fs::copy_file(dir / ".ssh" / "known_hosts", dir / "known_hosts", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "askpass") << "#!/bin/sh\necho '" << sshd.password << "'\n";
    fs::permissions(dir / "askpass", fs::perms::owner_all);

    // Column 0 is ours; the others are ssh -L, first with its default cipher.
    std::vector<std::string> names = {"ours", "ssh -L"};
    std::vector<std::function<Tunnel()>> makers = {[&] { return ours(sshd, target.port()); },
                                                   [&] { return opensshL(sshd, target.port(), "", dir); }};
    for (const auto& cipher : ciphers) {
        names.push_back("ssh -L -c " + cipher.substr(0, cipher.find('@')));
        makers.push_back([&, cipher] { return opensshL(sshd, target.port(), cipher, dir); });
    }
    std::vector<Figures> figures(makers.size());
    for (int pass = 0; pass < passes; ++pass)
        for (size_t i = 0; i < makers.size(); ++i)
            if (listed(rows, std::to_string(i))) measure(makers[i](), figures[i], mib << 20, steps);

    std::printf("SSH forward, medians of %d passes; TCP congestion control on this machine: %s\n\n", passes,
                kvmr::bench::congestionControl().c_str());
    std::printf("%-14s", "figure");
    for (const auto& name : names)
        std::printf(" %22s", name.c_str());
    std::printf(" %8s\n", "ratio");
    for (const char* name :
         {"up MiB/s", "down MiB/s", "rtt p50 us", "rtt p99 us", "32 streams s", "50 streams s", "ttfb ms"}) {
        const bool rate = std::string(name).find("MiB/s") != std::string::npos;
        std::printf("%-14s", name);
        double best = 0;
        for (size_t i = 0; i < figures.size(); ++i) {
            double value = figures[i].get(name);
            std::printf(" %22.1f", value);
            if (i > 0 && value > 0)
                best = best == 0 ? value : rate ? std::max(best, value) : std::min(best, value);
        }
        // Above 1 is better for a rate; below 1 is better for a time.
        std::printf(" %8.2f\n", best > 0 ? figures[0].get(name) / best : 0);
    }
    std::fflush(stdout);
    fs::remove_all(dir);
    return 0;
}

#pragma once
// What this process holds of the system right now: open descriptors and threads. Tests that open and end
// many tunnels compare them with the figures from before.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace kvmr::test {

struct ProcessUsage {
    std::size_t descriptors = 0;
    std::size_t threads = 0;

    static ProcessUsage now() {
        auto count = [](const char* dir) {
            std::size_t n = 0;
            for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir))
                ++n;
            return n;
        };
        // The listing of /proc/self/fd holds one descriptor of its own: the same in every figure.
        return {count("/proc/self/fd"), count("/proc/self/task")};
    }
    std::string text() const {
        return std::to_string(descriptors) + " descriptors, " + std::to_string(threads) + " threads";
    }
    bool operator==(const ProcessUsage& other) const {
        return descriptors == other.descriptors && threads == other.threads;
    }

    // The usage once it has stopped changing for a moment (threads of the last work still ending).
    static ProcessUsage steady(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + limit;
        ProcessUsage last = now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ProcessUsage usage = now();
            if (usage == last || std::chrono::steady_clock::now() >= end) return usage;
            last = usage;
        }
    }

    // Waits up to `limit` for the usage to come back to `before` (threads and sockets end shortly after
    // the calls that end them return); answers the last figures.
    static ProcessUsage settleTo(const ProcessUsage& before,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        ProcessUsage usage = now();
        while (!(usage == before) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            usage = now();
        }
        return usage;
    }
};

} // namespace kvmr::test

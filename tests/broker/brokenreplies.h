#pragma once
// Broker replies without end, each as the test broker scripts it: what every broker client must end within
// its time-out, holding no more than its size cap.

#include "client/core/bounds.h"
#include "fixtures/broker/test_broker.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kvmr::test {

struct BrokenReply {
    const char* what;
    nlohmann::json route; // the test broker's reply
    std::string bound;    // what the failure's text names ("": a failure of its own)
    std::string qtBound;  // the same for the client on Qt's network stack, which asks for no compression
    double timeout = 60;  // seconds; the size cap is reached long before
};

// What may travel beyond the cap before the client gives up: socket buffers and one read.
constexpr long long SLACK = 16LL << 20;

inline std::vector<BrokenReply> brokenReplies() {
    const std::string size = "is larger than the limit of 64 MiB";
    const std::string time = "did not complete within the time-out (2 s)";
    // A byte every 0.2 s: never silent for the time-out of 2 s, never complete.
    const nlohmann::json trickle = {{"endless", true}, {"chunk", 1}, {"every", 0.2}, {"for", 8}};
    return {
        {"endless chunked body", {{"endless", true}}, size, size},
        {"2 GiB announced", {{"endless", true}, {"length", 2LL << 30}}, size, size},
        {"trickle", trickle, time, time, 2},
        // gzip of zeros: a small stream that decodes to gigabytes; a client that does not ask for gzip
        // gets it undecoded, and one that asks for no compression refuses it.
        {"compressed bomb",
         {{"endless", true}, {"gzip", true}, {"chunk", 1 << 20}, {"upto", 1 << 19}},
         "",
         "is compressed (gzip) although the client asked for no compression"},
    };
}

// The bytes of the endless body that `broker` sent last, once it ended (the client went away); -1 when none
// ended within 20 s.
inline long long sentBytes(const TestBroker& broker) {
    for (int wait = 0; wait < 1000; ++wait) {
        const auto bodies = broker.sentBodies();
        if (!bodies.empty()) return bodies.back()["bytes"].get<long long>();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace kvmr::test

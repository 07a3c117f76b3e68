/*
 * Runs each broker client case against one test broker shared by the whole suite. The broker is
 * created once before the suite and deleted after it. Each case's SetUp clears its routes,
 * recorded requests and captured log, so no case sees another's state. The bool parameter picks
 * the broker's HTTPS URL (true) or HTTP URL (false), and options() and account() build client
 * options from that choice.
 */
#pragma once
#include "support/errortext.h"
#include "support/ports.h"
// Shared by the broker client suites: a fixture that runs every case
// against one test broker, over HTTP (param false) and over HTTPS without verification (param true).

#include "client/broker/kelvamoor.h"
#include "client/core/log.h"
#include "fixtures/broker/test_broker.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvmr::test {

using client::kelvamoor::Json;
using client::kelvamoor::KELVAMOOR;
using nlohmann::json;

using kvmr::test::errorOf;

// A route reply whose body is `body` sent as JSON, with status 200 unless given.
inline json reply(const json& body, int status = 200) {
    return {{"status", status}, {"json", body}};
}
// A route reply with a literal body string, for replies that are not JSON.
inline json rawReply(int status, const std::string& body) {
    return {{"status", status}, {"body", body}};
}

using kvmr::test::closedPort;

class BrokerTest : public ::testing::TestWithParam<bool> {
  protected:
    static void SetUpTestSuite() { broker = new TestBroker({/*tls=*/true}); }
    static void TearDownTestSuite() {
        delete broker;
        broker = nullptr;
    }
    void SetUp() override {
        broker->setRoutes(json::object());
        broker->clearRequests();
        LogCapture::instance().clear();
    }

    bool tls() const { return GetParam(); }
    std::string base() const { return tls() ? broker->tlsUrl() : broker->url(); }
    std::string rest() const { return base() + "/rest"; }

    KELVAMOOR::Options options() const {
        KELVAMOOR::Options o;
        o.url = base();
        // Verification is off only in the HTTPS run, so the test broker's certificate is never
        // checked.
        o.ssl_verify = !tls();
        o.timeout = 10;
        return o;
    }
    KELVAMOOR::Options account(const std::string& user = "u", const std::string& password = "pw",
                               const std::string& auth = "a1") const {
        KELVAMOOR::Options o = options();
        o.username = user;
        o.password = password;
        o.authDB = auth;
        return o;
    }

    std::vector<json> sent() const { return broker->requests(); }
    static std::optional<std::string> header(const json& request, const std::string& name) {
        return TestBroker::header(request, name);
    }
    LogCapture& log() { return LogCapture::instance(); }

    static inline TestBroker* broker = nullptr;
};

// Suffix for parameterised test names: "https" for true, "http" for false.
inline std::string schemeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "https" : "http";
}

} // namespace kvmr::test

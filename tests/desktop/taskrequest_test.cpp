// Broker requests behind the request-task dialog against the test broker: every kind of failure reaches the
// caller of taskRequest as its text, and showTaskErrors shows the same kinds in one order.

#include "desktop/support.h"

#include "fixtures/broker/test_broker.h"
#include "client/app/boxseam.h"
#include "client/broker/kelvamoor.h"
#include "client/desktop/taskrequest.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <memory>

using client::kelvamoor::Json;
using client::kelvamoor::KELVAMOOR;
using desktoptest::LogTail;
using kvmr::test::TestBroker;

namespace {

// Route key in the broker's "METHOD path" form; each case replaces the whole route table with just
// this one.
const std::string AUTHS = "GET /rest/kelvamoor/auth/list";

// One test broker serves every test of the suite; tests change only its routes, never restart it.
class TaskRequest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { broker_ = new TestBroker(); }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }

    // A fresh client per call, so no state carries between cases; the failure cases pass a timeout
    // of 1 so that a route delayed by 3 outlasts it.
    std::shared_ptr<KELVAMOOR> client(const std::string& url, double timeout = 5) {
        KELVAMOOR::Options o;
        o.url = url;
        o.timeout = timeout;
        return std::make_shared<KELVAMOOR>(o);
    }
    std::shared_ptr<KELVAMOOR> client() { return client(broker_->url()); }

    // What taskRequest gives for the auth list: its result, or the text of the error it throws.
    std::string authListOutcome(std::shared_ptr<KELVAMOOR> broker,
                                std::optional<QString> url = std::nullopt) {
        // The result is dumped as compact JSON, which is why expected results read like
        // [{"id":"a1"}]; exceptions other than Canceled and client::Error are not caught and fail
        // the test.
        try {
            return client::desktop::taskRequest([broker] { return broker->auth_list(); }, url).dump();
        } catch (const ui::tasks::Canceled&) {
            return "<canceled>";
        } catch (const client::Error& e) {
            return std::string("error: ") + e.what();
        }
    }

    static TestBroker* broker_;
};

TestBroker* TaskRequest::broker_ = nullptr;

// A local port nothing listens on.
int closedPort() {
    // Binding with sin_port left zero by a{} lets the system choose a free loopback port; reading
    // it back and closing the socket leaves a port with no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

TEST_F(TaskRequest, failureKindsBecomeTextsForTheUser) {
    struct Case {
        const char* reply;
        std::string outcome;
    };
    // Expected texts are prefixes: the 404 text goes on past "Auth_list error: ", so only its
    // start is fixed.
    const Case cases[] = {
        {R"({"json": {"result": [{"id": "a1"}]}})", R"([{"id":"a1"}])"},
        {R"({"status": 500, "json": {"error": "x"}})", "error: Internal Server Error"},
        {R"({"status": 503, "json": {"error": "x"}})", "error: Service Unavailable"},
        {R"({"delay": 3, "json": {"result": []}})", "error: ConnectionReadTimeOut"},
        {R"({"status": 404, "json": {"error": "Not allowed"}})",
         "error: Error receiving data from the server: Auth_list error: "},
    };
    for (const Case& c : cases) {
        broker_->setRoutes({{AUTHS, nlohmann::json::parse(c.reply)}});
        const std::string outcome = authListOutcome(client(broker_->url(), 1));
        // rfind(x, 0) == 0 holds exactly when outcome begins with x.
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.reply << " gave " << outcome; // starts with it
    }
    // Nothing accepts the connection, so this is the connection-error text rather than a server
    // status.
    EXPECT_EQ(authListOutcome(client("http://127.0.0.1:" + std::to_string(closedPort()))),
              "error: Error accessing. Check network connection settings.");
    // Passing a url to taskRequest puts that name in place of "the server" in the receiving-data
    // message.
    broker_->setRoutes({{AUTHS, nlohmann::json::parse(R"({"status": 404})")}});
    EXPECT_EQ(authListOutcome(client(), QStringLiteral("b.example.com"))
                  .rfind("error: Error receiving data from b.example.com: Auth_list error: ", 0),
              0u);
}

TEST_F(TaskRequest, cancelReachesTheCallerUnchanged) {
    // The reply is held back 4 while the cancel comes after 300 ms; finishing in under 3 shows the
    // cancel does not wait for the broker.
    broker_->setRoutes({{AUTHS, nlohmann::json::parse(R"({"delay": 4, "json": {"result": []}})")}});
    // The single shot fires inside the event loop that the modal request dialog runs while
    // taskRequest waits.
    QTimer::singleShot(300, [] {
        if (auto* d = qobject_cast<ui::tasks::QNetworkRequestDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(authListOutcome(client(broker_->url(), 10)), "<canceled>");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    // The abandoned request may still be running on the task lane; waiting for the lane to go idle
    // keeps it from reaching into later tests.
    ASSERT_TRUE(ui::tasks::Lane::waitIdle(15000));
}

TEST_F(TaskRequest, showTaskErrorsShowsEachKindOnceAndCancelNot) {
    struct Case {
        std::exception_ptr error;
        std::optional<QString> shown;
    };
    // Canceled, a client::Error with empty text and an exception that is not an error type (42)
    // must show no box and log no ERROR line.
    const Case cases[] = {
        {std::make_exception_ptr(ui::tasks::Canceled()), std::nullopt},
        {std::make_exception_ptr(client::http::ReadTimeout("t")), QString("ConnectionReadTimeOut")},
        {std::make_exception_ptr(client::http::ConnectionError("c")),
         QString("Error accessing. Check network connection settings.")},
        {std::make_exception_ptr(client::kelvamoor::status503("Service Unavailable")),
         QString("Service Unavailable")},
        {std::make_exception_ptr(client::Error("Connection error: nope")), QString("Connection error: nope")},
        {std::make_exception_ptr(client::Error("")), std::nullopt},
        {std::make_exception_ptr(42), std::nullopt},
    };
    for (const Case& c : cases) {
        // Created per case, so the log text and the recorded boxes hold only what this one call
        // produced.
        LogTail log;
        client::BoxSeam seam;
        client::desktop::showTaskErrors(ui::tasks::Failure{c.error});
        const std::string text = log.text();
        if (!c.shown) {
            EXPECT_TRUE(seam.seen().empty());
            EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
            continue;
        }
        // Each shown kind gives exactly one critical box titled "Error" with no parent, and the
        // same text logged once as an ERROR line of client.
        ASSERT_EQ(seam.seen().size(), 1u) << c.shown->toStdString();
        EXPECT_EQ(seam.seen()[0].kind, client::BoxKind::Critical);
        EXPECT_EQ(seam.seen()[0].title, "Error");
        EXPECT_EQ(seam.seen()[0].text, *c.shown);
        EXPECT_TRUE(seam.seen()[0].parent.isNull());
        EXPECT_NE(text.find("[ERROR] [client] " + c.shown->toStdString() + "\n"), std::string::npos) << text;
    }
}

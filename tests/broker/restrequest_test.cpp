// The asynchronous broker request against the scripted test broker: redirects it follows and refuses, what it
// shows of a reply that does not parse, the bounds of a reply without end, and compressed replies.

#include "brokenreplies.h"
#include "client/broker/rest.h"
#include "fixtures/broker/compressedreplies.h"
#include "support.h"
#include "support/childrun.h"
#include "support/secrets.h"
#include "unparsed.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>
#include <optional>

namespace kvmr::test {
namespace {

using client::RestRequest;

// The reply to a GET of `path` below `root`; a self-signed certificate is approved.
RestRequest::Reply fetch(const std::string& root, const QString& path,
                         std::optional<double> timeout = std::nullopt) {
    std::optional<RestRequest::Reply> got;
    QObject context;
    RestRequest request(
        path, &context, [&got](const RestRequest::Reply& r) { got = r; }, std::nullopt,
        QString::fromStdString(root));
    request.setCertificateQuestion([](const QString&, const QString&) { return true; });
    if (timeout) request.setTimeout(*timeout);
    request.get();
    QDeadlineTimer deadline(90000);
    while (!got && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(got) << "no reply";
    return got.value_or(RestRequest::Reply());
}

class RestRequestTest : public BrokerTest {
  protected:
    static std::vector<std::string> listeners() {
        std::vector<std::string> seen;
        for (const auto& r : broker->requests())
            seen.push_back(r["listener"].get<std::string>() + " " + r["path"].get<std::string>());
        return seen;
    }
};

TEST_P(RestRequestTest, FollowsASameOriginRedirectButNeverFromHttpsToHttp) {
    const json version = {{"json", {{"result", {{"requiredVersion", "2.2.0"}}}}}};
    broker->setRoutes({{"GET /rest/client", {{"redirect", "{base}/rest/moved"}}},
                       {"GET /rest/moved", version},
                       {"GET /rest/down", {{"redirect", "{http}/rest/moved"}}}});
    const std::string listener = tls() ? "https" : "http";
    EXPECT_EQ(fetch(rest(), "/client")["result"]["requiredVersion"], "2.2.0");
    EXPECT_EQ(listeners(), (std::vector<std::string>{listener + " /rest/client", listener + " /rest/moved"}));
    if (!tls()) return;
    broker->clearRequests();
    const RestRequest::Reply refused = fetch(rest(), "/down");
    EXPECT_TRUE(refused["result"].is_null());
    EXPECT_FALSE(refused.value("error", "").empty());
    EXPECT_EQ(listeners(), std::vector<std::string>{"https /rest/down"});
}

TEST_P(RestRequestTest, AReplyThatDoesNotParseIsDescribedNeverShown) {
    for (const auto& body : unparsedBodies()) {
        SCOPED_TRACE(body.what);
        broker->setRoutes({{"GET /rest/client/tk/sc", body.route}});
        const std::string error = fetch(rest(), "/client/tk/sc").value("error", "");
        if (std::string(body.what) == "Latin-1 byte")
            EXPECT_EQ(error, "'utf-8' codec can't decode the reply: invalid UTF-8 data");
        else
            EXPECT_EQ(error, "Broker respose decode error: status 200, " + body.shown);
        EXPECT_EQ(LogCapture::instance().mentions(secrets::REPLY_SECRET), 0u)
            << LogCapture::instance().text();
    }
}

TEST_P(RestRequestTest, RepliesWithoutEndFailAtTheirBoundHoldingNoMoreThanTheCap) {
    for (const BrokenReply& row : brokenReplies()) {
        SCOPED_TRACE(row.what);
        broker->setRoutes({{"GET /rest/client/endless", row.route}});
        broker->clearRequests();
        const RestRequest::Reply got = fetch(rest(), "/client/endless", row.timeout);
        EXPECT_TRUE(got["result"].is_null());
        EXPECT_EQ(got.value("error", ""), "The reply from " + base() + " " + row.qtBound);
        const long long sent = sentBytes(*broker);
        EXPECT_GE(sent, 0);
        EXPECT_LE(sent, client::BROKER_REPLY_MAX_BYTES + SLACK);
    }
}

// Left to itself Qt asks for gzip and deflate, and a broker that honours that compresses every reply, which
// RestRequest refuses at its headers: it must ask for the body as it is.
TEST_P(RestRequestTest, ABrokerThatCompressesWhenAskedSendsTheBodyAsItIs) {
    const json version = {{"json", {{"result", {{"requiredVersion", "2.2.0"}}}}}, {"honour_encoding", true}};
    broker->setRoutes({{"GET /rest/client", version}});

    // What this broker does with Qt's own request.
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> plain(
        manager.get(QNetworkRequest(QUrl(QString::fromStdString(rest() + "/client")))));
    plain->ignoreSslErrors();
    QDeadlineTimer deadline(30000);
    while (!plain->isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(plain->isFinished());
    ASSERT_EQ(plain->rawHeader("Content-Encoding"), "gzip") << plain->errorString().toStdString();

    broker->clearRequests();
    EXPECT_EQ(fetch(rest(), "/client"),
              RestRequest::Reply::parse(R"({"result": {"requiredVersion": "2.2.0"}})"));
    const auto seen = broker->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(header(seen[0], "Accept-Encoding"), std::optional<std::string>("identity"));
}

// One compressed reply (the case's name) of the parent's broker, in a child of the test below.
TEST(CompressedReplies, Case) {
    if (!inChild()) GTEST_SKIP() << "runs in a child of CompressedReplies.RefusedAtTheirHeaders";
    const CompressedReply& row = compressedReply(childCase());
    const RestRequest::Reply got = fetch(parentBrokerUrl() + "/rest", "/client");
    EXPECT_TRUE(got["result"].is_null());
    EXPECT_EQ(got.value("error", ""),
              "The reply from " + parentBrokerUrl() + " is " + unaskedCompression(row.encoding));
}

// Qt would inflate each of these whole as it reads them, gigabytes before the body's count sees a byte.
TEST(CompressedReplies, RefusedAtTheirHeaders) {
    TestBroker broker;
    for (const CompressedReply& row : compressedReplies()) {
        SCOPED_TRACE(row.name);
        broker.setRoutes({{"GET /rest/client", row.route}});
        const ChildRun run = runChild("CompressedReplies.Case", row.name, memoryBoundMiB(1024), 120,
                                      {brokerPortSetting(broker.port())});
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(run.peakMiB(), memoryBoundMiB(512)) << run.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, RestRequestTest, ::testing::Bool(), schemeName);

} // namespace
} // namespace kvmr::test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    app.setOrganizationName("ZarvexTest");
    app.setApplicationName("RestRequestTests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

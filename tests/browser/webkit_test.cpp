// The web-kit view on a portal served by the test broker: its load cycle, and its network access manager,
// which hands the connection URL of a JSON reply to the connection window. The load time-out is short here
// (KVMR_TIMEOUT).

#include "client/browser/browserview.h"
#include "client/browser/mainwindow.h"
#include "client/browser/viewchoice.h"
#include "client/connection/connection.h"
#include "client/core/config.h"
#include "browser/browsertest.h"
#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/logrecords.h"
#include "support/secrets.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace client::browser;
using kvmr::test::recordsSince;
using namespace browsertest;

namespace {

int statusOf(MainWindow& window) {
    return window.browser->widget()->property("status").toInt();
}

// A portal whose script asks the broker for each of `paths` in turn, once the page has loaded (the view stops
// whatever is still loading when the portal's load finishes).
std::string portalAsking(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths)
        list += (list.empty() ? "'" : ", '") + p + "'";
    return "<html><head><title>Portal</title></head><body>Portal<script>"
           "var paths = [" +
           list +
           "];"
           "function next(i) { if (i >= paths.length) return; var x = new XMLHttpRequest();"
           " x.onloadend = function() { next(i + 1); }; x.open('GET', paths[i]); x.send(); }"
           "setTimeout(function() { next(0); }, 300);</script></body></html>";
}

} // namespace

TEST(WebKitView, jsonReplyWithAConnectionUrlRunsTheScript) {
    kvmr::test::TempDir dir("kvmr-webkit");
    kvmr::test::TestBroker broker;
    const std::string link = "DAAS://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    const std::string script =
        "open(" + nlohmann::json((dir.path / "ran").string()).dump() + ", 'w').write('ran')\n";
    broker.setRoutes(
        {{"GET /portal", {{"body", portalAsking({"/connect"})}, {"content_type", "text/html"}}},
         {"GET /connect", conntest::reply({{"url", link}, {"error", ""}})},
         {"GET /rest/client", conntest::versionReply("2.2.0")},
         {"GET /rest/client/tk1/sc1", conntest::reply({{"result", conntest::transportForm(script)}})}});
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker.port())),
                         true);
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    // The portal's query values are no one's business in the log.
    args.url = broker.url() + "/portal?user=u&password=" + kvmr::test::secrets::PASSWORD;
    MainWindow window(args, chosenView());
    ASSERT_TRUE(window.viewStarted());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.path / "ran"); }, 60000));
    EXPECT_EQ(statusOf(window), 4); // ready: the page stays on the portal
    EXPECT_FALSE(window.loadTimeout->isActive());
    EXPECT_EQ(requestsTo(broker, "/rest/client/tk1/sc1").size(), 1u);
    // Every request of the page carries the program's User-Agent.
    for (const std::string path : {"/portal", "/connect"}) {
        const auto seen = requestsTo(broker, path);
        ASSERT_FALSE(seen.empty()) << path;
        EXPECT_EQ(kvmr::test::TestBroker::header(seen[0], "User-Agent"), client::config().USER_AGENT);
    }
    const auto records = recordsSince(logStart);
    EXPECT_EQ(count(records, "WARNING Uses WebKit engine"), 1u);
    EXPECT_GT(count(records, "DEBUG _loadFinished url: "), 0u);
    for (const auto& r : records) {
        EXPECT_EQ(r.find("sc1"), std::string::npos) << r;
        EXPECT_EQ(r.find(kvmr::test::secrets::PASSWORD), std::string::npos) << r;
    }
    EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
}

// A connection URL the main frame reaches, by a link the user follows (either scheme, any case) or by a JSON
// reply it navigated to, is handed over once; then the portal is shown again and no page ever shows the URL.
TEST(WebKitView, mainFrameHandOverReturnsToThePortal) {
    kvmr::test::TempDir dir("kvmr-webkit-link");
    kvmr::test::TestBroker broker({/*tls=*/true});
    const std::string plain = "127.0.0.1:" + std::to_string(broker.port());
    const std::string secure = "127.0.0.1:" + std::to_string(broker.tlsPort());
    struct Case {
        std::string href; // what the portal's link points at
    } cases[] = {
        {"daas://" + plain + "/tk1/sc1"},
        {"DAASS://" + secure + "/tk1/sc1"},
        {"/connect"}, // a JSON reply naming the connection URL
    };
    // The connection window's requests over TLS trust the broker's certificate.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration before = tls;
    tls.addCaCertificates(QString::fromStdString(broker.certificate()));
    QSslConfiguration::setDefaultConfiguration(tls);
    for (const std::string& host : {plain, secure})
        QSettings().setValue(QString::fromStdString("endpoints/" + host), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        const auto mark = dir.path / "ran";
        std::filesystem::remove(mark);
        const std::string script = "open(" + nlohmann::json(mark.string()).dump() + ", 'w').write('ran')\n";
        broker.setRoutes(
            {{"GET /portal",
              {{"body", "<html><head><title>Portal</title></head><body><a id=\"go\" href=\"" + c.href +
                            "\">Desktop</a></body></html>"},
               {"content_type", "text/html"}}},
             {"GET /connect", conntest::reply({{"url", "daas://" + plain + "/tk1/sc1"}})},
             {"GET /rest/client", conntest::versionReply("2.2.0")},
             {"GET /rest/client/tk1/sc1", conntest::reply({{"result", conntest::transportForm(script)}})}});
        broker.clearRequests();
        client::Options args;
        args.url = broker.url() + "/portal";
        MainWindow window(args, chosenView());
        auto& view = *qobject_cast<QWebView*>(window.browser->widget());
        ASSERT_TRUE(waitFor([&] { return statusOf(window) == 4; }, 60000));
        view.page()->mainFrame()->evaluateJavaScript("document.getElementById('go').click()");
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(mark); }, 60000));
        EXPECT_TRUE(waitFor(
            [&] { return requestsTo(broker, "/portal").size() == 2 && view.title() == "Portal"; }, 30000));
        EXPECT_EQ(requestsTo(broker, "/rest/client/tk1/sc1").size(), 1u);
        const QString shown = view.page()->mainFrame()->toPlainText() + view.url().toString();
        EXPECT_FALSE(shown.contains("sc1")) << shown.toStdString();
        EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
    }
    QSslConfiguration::setDefaultConfiguration(before);
}

TEST(WebKitView, repliesThatCarryNoUsableConnectionUrl) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    QSettings().remove("endpoints");
    broker.setRoutes({
        {"GET /portal",
         {{"body", portalAsking({"/error", "/nourl", "/https", "/charset", "/broken", "/deep", "/short"})},
          {"content_type", "text/html"}}},
        {"GET /error", conntest::reply({{"url", link}, {"error", "Desktop is busy"}})},
        {"GET /nourl", conntest::reply({{"other", 1}})},
        {"GET /https", conntest::reply({{"url", "https://example.com/a/b"}})},
        {"GET /charset",
         {{"body", "{\"url\": \"" + link + "\"}"}, {"content_type", "application/json; charset=utf-8"}}},
        {"GET /broken", {{"body", "[1, 2"}, {"content_type", "application/json"}}},
        // Nested far deeper than any parser's stack allows: refused, not followed into.
        {"GET /deep",
         {{"body", std::string(100000, '[') + std::string(100000, ']')},
          {"content_type", "application/json"}}},
        {"GET /short",
         conntest::reply({{"url", "daas://127.0.0.1:" + std::to_string(broker.port()) + "/onlyticket"}})},
    });
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker.port())),
                         true);
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = broker.url() + "/portal";
    MainWindow window(args, chosenView());
    ASSERT_TRUE(waitFor([&] { return requestsTo(broker, "/short").size() == 1; }, 60000));
    ASSERT_TRUE(
        waitFor([&] { return count(recordsSince(logStart), "ERROR Wrong url to connect: ") == 1; }, 10000));
    const auto records = recordsSince(logStart);
    EXPECT_EQ(count(records, "ERROR Desktop is busy"), 1u);
    EXPECT_EQ(count(records, "ERROR usr not set"), 1u);
    EXPECT_EQ(count(records, "DEBUG _finished reply Content-Type: application/json; charset=utf-8 url: "),
              1u);
    EXPECT_GE(count(records, "ERROR "), 5u);
    EXPECT_EQ(count(records, "ERROR "), 5u + count(records, "ERROR _loadTimeout"));
    EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
    EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
}

// Over https a JSON reply that the page has read and the cache does not hold is asked for once more, and only
// once even when that answer is empty too; a certificate the program does not trust fails the load.
TEST(WebKitView, httpsJsonReplyIsAskedForOnceMore) {
    kvmr::test::TestBroker broker({/*tls=*/true});
    broker.setRoutes({{"GET /portal", {{"body", portalAsking({"/empty"})}, {"content_type", "text/html"}}},
                      {"GET /empty",
                       {{"body", ""},
                        {"content_type", "application/json"},
                        {"headers", {{"Cache-Control", "no-store"}}}}}});
    {
        const size_t logStart = kvmr::test::readLog().size();
        client::Options args;
        args.url = broker.tlsUrl() + "/portal";
        MainWindow window(args, chosenView());
        ASSERT_TRUE(
            waitFor([&] { return count(recordsSince(logStart), "WARNING SSL error: ") >= 1; }, 30000));
        EXPECT_TRUE(requestsTo(broker, "/portal").empty());
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration before = tls;
    tls.addCaCertificates(QString::fromStdString(broker.certificate()));
    QSslConfiguration::setDefaultConfiguration(tls);
    const size_t logStart = kvmr::test::readLog().size();
    {
        client::Options args;
        args.url = broker.tlsUrl() + "/portal";
        MainWindow window(args, chosenView());
        ASSERT_TRUE(waitFor([&] { return requestsTo(broker, "/empty").size() >= 2; }, 30000));
        // Time for a third request, which must not come.
        waitFor([] { return false; }, 1500);
    }
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(requestsTo(broker, "/empty").size(), 2u);
    const auto records = recordsSince(logStart);
    EXPECT_EQ(count(records, "DEBUG Fix for https: try get data from new async request "), 1u);
    EXPECT_EQ(count(records, "ERROR json reply is null"), 2u);
}

// A portal that cannot be reached: the load time-out brings the reconnect page, its wait the connecting page
// and the next attempt.
TEST(WebKitView, unreachablePortalCycles) {
    const long long timeout = client::config().VDI_HOST_TIMEOUT;
    ASSERT_LE(timeout, 10) << "the suite runs with a short load time-out";
    const int port = closedPort();
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    MainWindow window(args, chosenView());
    ASSERT_TRUE(waitFor([&] { return statusOf(window) == 1; }, 20000));
    EXPECT_EQ(window.loadTimeout->interval(), timeout * 1000);
    ASSERT_TRUE(waitFor([&] { return statusOf(window) == 3; }, int(timeout + 10) * 1000));
    EXPECT_EQ(window.loadTimeout->interval(), 5000);
    EXPECT_EQ(count(recordsSince(logStart), "ERROR _loadTimeout: 1"), 1u);
    ASSERT_TRUE(
        waitFor([&] { return count(recordsSince(logStart), "DEBUG try_connect url: ") >= 2; }, 20000));
    EXPECT_EQ(count(recordsSince(logStart), "ERROR _loadTimeout: 3"), 1u);
}

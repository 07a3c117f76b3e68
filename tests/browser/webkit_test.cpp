// The web-kit view on a portal served by the test broker: its load cycle, and its network access manager,
// which hands the connection URL of a JSON reply to the connection window. The cases that wait for the load
// time-out run where it is made short (KVMR_TIMEOUT), as an entry of their own.

#include "client/browser/browserview.h"
#include "client/browser/mainwindow.h"
#include "client/browser/viewchoice.h"
#include "client/app/boxseam.h"
#include "client/core/bounds.h"
#include "client/connection/connection.h"
#include "client/core/config.h"
#include "client/core/redact.h"
#include "browser/activationpages.h"
#include "browser/browsertest.h"
#include "connection/support.h"
#include "fixtures/broker/compressedreplies.h"
#include "fixtures/broker/test_broker.h"
#include "support/childrun.h"
#include "support/logrecords.h"
#include "support/secrets.h"
#include "support/tableparts.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebElement>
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

// Clicks the element `id` of the page as the user does: a mouse press and release on the view.
void clickElement(QWebView& view, const std::string& id) {
    const QWebElement element = view.page()->mainFrame()->findFirstElement(QString::fromStdString("#" + id));
    ASSERT_FALSE(element.isNull()) << id;
    QTest::mouseClick(&view, Qt::LeftButton, {}, element.geometry().center());
}

// The main window on `url` with the portal shown.
std::unique_ptr<MainWindow> openPortal(const std::string& url) {
    client::Options args;
    args.url = url;
    auto window = std::make_unique<MainWindow>(args, chosenView());
    EXPECT_TRUE(waitFor([&] { return statusOf(*window) == 4; }, 60000));
    return window;
}

QWebView& viewOf(MainWindow& window) {
    return *qobject_cast<QWebView*>(window.browser->widget());
}

const std::string kRefused = "WARNING Connection link refused, ";
// The record of a JSON reply a bound dropped, up to the bound.
const std::string kDropped = "ERROR JSON reply dropped, ";

} // namespace

// A JSON reply that a script or an image asks for hands nothing over, whatever it holds; it is read and
// logged all the same, secrets masked.
TEST(WebKitView, jsonReplyToAScriptOrImageRunsNothing) {
    kvmr::test::TempDir dir("kvmr-webkit");
    kvmr::test::TestBroker broker;
    const std::string link = "DAAS://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    const std::string script =
        "open(" + nlohmann::json((dir.path / "ran").string()).dump() + ", 'w').write('ran')\n";
    std::string portal = portalAsking({"/connect"});
    portal.insert(portal.find("</body>"), "<img src=\"/image\">");
    broker.setRoutes(
        {{"GET /portal", {{"body", portal}, {"content_type", "text/html"}}},
         {"GET /connect", conntest::reply({{"url", link}, {"error", ""}})},
         {"GET /image", conntest::reply({{"url", link}})},
         {"GET /rest/client", conntest::versionReply("2.2.0")},
         {"GET /rest/client/tk1/sc1", conntest::reply({{"result", conntest::transportForm(script)}})}});
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker.port())),
                         true);
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    // The portal's query values are no one's business in the log.
    args.url = broker.url() + "/portal?user=u&password=" + kvmr::test::secrets::PASSWORD;
    client::BoxSeam seam; // a connection that should not have started ends at its first box
    MainWindow window(args, chosenView());
    ASSERT_TRUE(window.viewStarted());
    // Both refusals are the same record, written once.
    ASSERT_TRUE(waitFor(
        [&] {
            return count(recordsSince(logStart), kRefused) >= 1 && !requestsTo(broker, "/connect").empty() &&
                   !requestsTo(broker, "/image").empty();
        },
        60000));
    waitFor([] { return false; }, 1500); // time for a hand-over that would follow
    EXPECT_FALSE(std::filesystem::exists(dir.path / "ran"));
    EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
    EXPECT_TRUE(seam.seen().empty());
    EXPECT_EQ(statusOf(window), 4); // ready: the page stays on the portal
    EXPECT_FALSE(window.loadTimeout->isActive());
    // Every request of the page carries the program's User-Agent.
    for (const std::string path : {"/portal", "/connect", "/image"}) {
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
}

// A portal that navigates its main frame by itself, to a connection link or to a JSON reply naming one,
// starts nothing: the engine gives these navigations the types of the user's own.
TEST(WebKitView, pageNavigationsWithoutInputStartNoConnection) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    const auto page = [](const std::string& body) {
        return nlohmann::json{
            {"content_type", "text/html"},
            {"body", "<html><head><title>Portal</title></head><body>" + body + "</body></html>"}};
    };
    struct Case {
        std::string name, target; // target: what the page navigates to
        nlohmann::json portal;
    } cases[] = {
        {"meta refresh", link, page("<meta http-equiv=\"refresh\" content=\"0;url={target}\">")},
        {"location", link,
         page("<script>setTimeout(function() { location.href = '{target}'; }, 100);</script>")},
        {"form submit", link,
         page("<form id=\"f\" method=\"post\" action=\"{target}\"></form>"
              "<script>setTimeout(function() { document.getElementById('f').submit(); }, 100);</script>")},
        {"link click", link,
         page("<a id=\"go\" href=\"{target}\">Desktop</a>"
              "<script>setTimeout(function() { document.getElementById('go').click(); }, 100);</script>")},
        {"json link click", "/connect",
         page("<a id=\"go\" href=\"{target}\">Desktop</a>"
              "<script>setTimeout(function() { document.getElementById('go').click(); }, 100);</script>")},
        {"top from a frame", link, page("<iframe src=\"/frame\"></iframe>")},
        {"redirect", "/connect", {{"redirect", "/connect"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string portal = c.portal.dump();
        for (size_t at; (at = portal.find("{target}")) != std::string::npos;)
            portal.replace(at, 8, c.target);
        expectPortalStartsNothing(broker,
                                  {{"GET /portal", nlohmann::json::parse(portal)},
                                   {"GET /frame", page("<script>top.location = '" + link + "';</script>")},
                                   {"GET /connect", conntest::reply({{"url", link}})}});
    }
    QSettings().remove("endpoints");
}

// A connection URL the main frame reaches, by a link the user follows (either scheme, any case) or by a JSON
// reply it navigated to, is handed over once; then the portal is shown again and no page ever shows the URL.
// The portal clicking the link again by script once it is back starts nothing more.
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
                            "\">Desktop</a><a id=\"again\" href=\"daas://" + plain +
                            "/tk1/sc1\">Again</a><script>setTimeout(function() {"
                            " document.getElementById('again').click(); }, 1500);</script></body></html>"},
               {"content_type", "text/html"}}},
             {"GET /connect", conntest::reply({{"url", "daas://" + plain + "/tk1/sc1"}})},
             {"GET /rest/client", conntest::versionReply("2.2.0")},
             {"GET /rest/client/tk1/sc1", conntest::reply({{"result", conntest::transportForm(script)}})}});
        broker.clearRequests();
        client::BoxSeam seam; // a second connection would end at its first box
        const auto window = openPortal(broker.url() + "/portal");
        QWebView& view = viewOf(*window);
        clickElement(view, "go");
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(mark); }, 60000));
        EXPECT_TRUE(waitFor(
            [&] { return requestsTo(broker, "/portal").size() == 2 && view.title() == "Portal"; }, 30000));
        // The script's click on the portal loaded again.
        const size_t back = kvmr::test::readLog().size();
        EXPECT_TRUE(waitFor([&] { return count(recordsSince(back), kRefused) >= 1; }, 30000));
        EXPECT_EQ(requestsTo(broker, "/rest/client/tk1/sc1").size(), 1u);
        EXPECT_TRUE(seam.seen().empty());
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
         {{"body", portalAsking({"/error", "/nourl", "/https", "/charset", "/broken", "/deep", "/proxied"})},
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
        // Bytes after the JSON: the parser's own message would quote the text, ticket and scrambler.
        {"GET /proxied",
         {{"body", "{\"url\": \"daas://127.0.0.1/" + kvmr::test::secrets::TICKET + "/" +
                       kvmr::test::secrets::SCRAMBLER + "\"}<!-- proxy -->"},
          {"content_type", "application/json"}}},
    });
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker.port())),
                         true);
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = broker.url() + "/portal";
    MainWindow window(args, chosenView());
    // Each of /broken, /deep and /proxied does not parse.
    ASSERT_TRUE(waitFor(
        [&] { return count(recordsSince(logStart), "ERROR json reply does not parse: no JSON: ") == 3; },
        60000));
    const auto records = recordsSince(logStart);
    EXPECT_EQ(
        count(records, "ERROR json reply does not parse: no JSON: 63 bytes, parsing stopped at byte 50"), 1u);
    for (const auto& r : records) {
        EXPECT_EQ(r.find(kvmr::test::secrets::TICKET), std::string::npos) << r;
        EXPECT_EQ(r.find(kvmr::test::secrets::SCRAMBLER), std::string::npos) << r;
    }
    EXPECT_EQ(count(records, "ERROR Desktop is busy"), 1u);
    EXPECT_EQ(count(records, "ERROR usr not set"), 1u);
    EXPECT_EQ(count(records, "DEBUG _finished reply Content-Type: application/json; charset=utf-8 url: "),
              1u);
    EXPECT_GE(count(records, "ERROR "), 5u);
    EXPECT_EQ(count(records, "ERROR "), 5u + count(records, "ERROR _loadTimeout"));
    EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
    EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
}

// The portal's error text goes into the log: a line break in it must not start a record that looks like the
// program's own.
TEST(WebKitView, aPortalErrorTextCannotForgeARecord) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    broker.setRoutes({
        {"GET /portal", {{"body", portalAsking({"/error"})}, {"content_type", "text/html"}}},
        {"GET /error",
         conntest::reply(
             {{"url", link},
              {"error", "busy\n[2026-01-01 00:00:00 +0000] [1] [MainThread] [ERROR] [client] forged"}})},
    });
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = broker.url() + "/portal";
    MainWindow window(args, chosenView());
    ASSERT_TRUE(waitFor([&] { return count(recordsSince(logStart), "ERROR busy") == 1; }, 60000));
    const auto records = recordsSince(logStart);
    EXPECT_EQ(count(records, "ERROR busy\\x0a[2026-01-01"), 1u);
    EXPECT_EQ(count(records, "ERROR forged"), 0u);
}

// A connection URL the hand-over refuses at once (user information, no scrambler), from a link the user
// follows or a JSON reply their navigation loads, is shown to the user in the critical box; the portal stays.
TEST(WebKitView, refusedConnectionUrlIsShownInTheCriticalBox) {
    kvmr::test::TestBroker broker;
    const std::string host = "127.0.0.1:" + std::to_string(broker.port());
    struct Case {
        std::string href, url, message;
    } cases[] = {
        {"daas://u:" + kvmr::test::secrets::PASSWORD + "@" + host + "/tk1/sc1", "",
         "The address must contain IP or domain address"},
        {"daas://" + host + "/onlyticket", "", "Wrong url to connect: daas://" + host + "/*****"},
        {"/connect", "daas://" + host + "/onlyticket", "Wrong url to connect: daas://" + host + "/*****"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        broker.setRoutes({{"GET /portal",
                           {{"body", "<html><head><title>Portal</title></head><body><a id=\"go\" href=\"" +
                                         c.href + "\">Desktop</a></body></html>"},
                            {"content_type", "text/html"}}},
                          {"GET /connect", conntest::reply({{"url", c.url}})}});
        client::BoxSeam seam;
        const size_t logStart = kvmr::test::readLog().size();
        const auto window = openPortal(broker.url() + "/portal");
        clickElement(viewOf(*window), "go");
        ASSERT_TRUE(waitFor([&] { return !seam.seen().empty(); }, 30000));
        ASSERT_EQ(seam.seen().size(), 1u);
        EXPECT_EQ(seam.seen()[0].kind, client::BoxKind::Critical);
        EXPECT_EQ(seam.seen()[0].title, "Critical");
        EXPECT_EQ(seam.seen()[0].text.toStdString(), c.message);
        EXPECT_EQ(count(recordsSince(logStart), "ERROR " + c.message), 1u);
        EXPECT_TRUE(waitFor([&] { return viewOf(*window).title() == "Portal"; }, 30000));
        EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
    }
}

// A JSON reply that trickles past the time-out is dropped with the bound named, and the client hangs up.
TEST(WebKitView, jsonReplyPastItsTimeOutIsDropped) {
    // One byte every 200 ms of a JSON body announced whole, for as long as the client listens; the portal's
    // script may read it from its other origin.
    QTcpServer trickle;
    ASSERT_TRUE(trickle.listen(QHostAddress::LocalHost, 0));
    qint64 trickled = 0;
    QObject::connect(&trickle, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = trickle.nextPendingConnection();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n"
                      "Access-Control-Allow-Origin: *\r\n\r\n");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, &trickled] {
            if (socket->state() != QAbstractSocket::ConnectedState) return;
            trickled += socket->write(" ");
        });
        timer->start(200);
    });
    const std::string trickleUrl = "http://127.0.0.1:" + std::to_string(trickle.serverPort()) + "/trickle";
    kvmr::test::TestBroker broker;
    broker.setRoutes(
        {{"GET /portal", {{"body", portalAsking({trickleUrl})}, {"content_type", "text/html"}}}});
    const size_t logStart = kvmr::test::readLog().size();
    const auto window = openPortal(broker.url() + "/portal");
    ASSERT_TRUE(waitFor([&] { return count(recordsSince(logStart), kDropped) >= 1; }, 60000));
    const auto records = recordsSince(logStart);
    EXPECT_EQ(count(records, kDropped + "not complete within the time-out of " +
                                 std::to_string(client::config().VDI_HOST_TIMEOUT) +
                                 " s: " + client::redact::url(trickleUrl)),
              1u);
    // It is not read as a reply.
    EXPECT_EQ(count(records, "ERROR json reply"), 0u);
    // The client hung up: the trickle stops.
    const qint64 sent = trickled;
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(trickled, sent);
}

// A JSON reply whose body goes beyond the size cap is dropped with the cap named.
// Passing the cap takes the view some seconds, so this runs only where the time-out is the usual one; under a
// short time-out the deadline could come first.
TEST(WebKitSizeCap, jsonReplyPastItsSizeCapIsDropped) {
    if (client::config().VDI_HOST_TIMEOUT < 30) GTEST_SKIP() << "needs a time-out longer than the transfer";
    kvmr::test::TestBroker broker;
    broker.setRoutes({{"GET /portal", {{"body", portalAsking({"/bomb"})}, {"content_type", "text/html"}}},
                      {"GET /bomb", {{"endless", true}, {"content_type", "application/json"}}}});
    const size_t logStart = kvmr::test::readLog().size();
    const auto window = openPortal(broker.url() + "/portal");
    ASSERT_TRUE(waitFor([&] { return count(recordsSince(logStart), kDropped) >= 1; }, 60000));
    const auto records = recordsSince(logStart);
    EXPECT_EQ(count(records, kDropped + "larger than the size cap of " +
                                 std::to_string(client::BROKER_REPLY_MAX_BYTES) +
                                 " bytes: " + client::redact::url(broker.url() + "/bomb")),
              1u);
    EXPECT_EQ(count(records, "ERROR json reply"), 0u);
}

// One compressed JSON reply of the parent's broker (the case's name), asked for by the portal's script, in a
// child of the test below.
TEST(WebKitCompressed, Case) {
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of WebKitCompressed.repliesDroppedAtTheirHeaders";
    const std::string base = kvmr::test::parentBrokerUrl();
    const size_t logStart = kvmr::test::readLog().size();
    const auto window = openPortal(base + "/portal");
    ASSERT_TRUE(waitFor([&] { return count(recordsSince(logStart), kDropped) >= 1; }, 20000));
    const std::string encoding = kvmr::test::compressedReply(kvmr::test::childCase()).encoding;
    EXPECT_EQ(count(recordsSince(logStart), kDropped + kvmr::test::unaskedCompression(encoding) + ": " +
                                                client::redact::url(base + "/bomb")),
              1u);
    EXPECT_EQ(count(recordsSince(logStart), "ERROR json reply"), 0u);
}

// Qt would inflate each of these whole as it reads them, gigabytes before the JSON reply's count sees a byte.
TEST(WebKitCompressed, repliesDroppedAtTheirHeaders) {
    kvmr::test::TestBroker broker;
    for (const kvmr::test::CompressedReply& row : kvmr::test::compressedReplies()) {
        SCOPED_TRACE(row.name);
        broker.setRoutes({{"GET /portal", {{"body", portalAsking({"/bomb"})}, {"content_type", "text/html"}}},
                          {"GET /bomb", row.route}});
        const auto run =
            kvmr::test::runChild("WebKitCompressed.Case", row.name, kvmr::test::memoryBoundMiB(1024), 120,
                                 {kvmr::test::brokerPortSetting(broker.port())});
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(512)) << run.text();
    }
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

// ---- One press, one connection, for that press only

namespace {

// The portal with `body`, beside which the broker runs the connection "tk1/sc1" (approved; its transport
// data after `transportDelay` seconds) and its script leaves `mark`.
void servePressPortal(kvmr::test::TestBroker& broker, const std::string& body, nlohmann::json routes,
                      const std::filesystem::path& mark, int transportDelay = 0) {
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker.port())),
                         true);
    const std::string script = "open(" + nlohmann::json(mark.string()).dump() + ", 'w').write('ran')\n";
    routes["GET /portal"] = {
        {"content_type", "text/html"},
        {"body", "<html><head><title>Portal</title></head><body>" + body + "</body></html>"}};
    routes["GET /rest/client"] = conntest::versionReply("2.2.0");
    routes["GET /rest/client/tk1/sc1"] = conntest::reply({{"result", conntest::transportForm(script)}});
    routes["GET /rest/client/tk1/sc1"]["delay"] = transportDelay;
    broker.setRoutes(routes);
    broker.clearRequests();
}

} // namespace

// The user's navigation ends with its reply: the page it loaded asking for the same URL again, by a script's
// request or a picture, gets a JSON reply naming a connection URL and starts nothing.
TEST(WebKitPress, thePageANavigationLoadedCannotReuseIt) {
    kvmr::test::TempDir dir("kvmr-webkit-press");
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    const std::string again[] = {"var x = new XMLHttpRequest(); x.open('GET', '/next'); x.send();",
                                 "new Image().src = '/next';"};
    for (const std::string& script : again) {
        SCOPED_TRACE(script);
        servePressPortal(broker, "<a id=\"go\" href=\"/next\">Next</a>",
                         {{"GET /next",
                           {{{"content_type", "text/html"},
                             {"body", "<html><body>Next<script>setTimeout(function() { " + script +
                                          " }, 300);</script></body></html>"}},
                            conntest::reply({{"url", link}})}}},
                         dir.path / "ran");
        client::BoxSeam seam; // a connection that should not have started ends at its first box
        const auto window = openPortal(broker.url() + "/portal");
        const size_t logStart = kvmr::test::readLog().size();
        clickElement(viewOf(*window), "go");
        ASSERT_TRUE(waitFor([&] { return count(recordsSince(logStart), kRefused) >= 1; }, 30000));
        waitFor([] { return false; }, 500);
        EXPECT_EQ(requestsTo(broker, "/next").size(), 2u);
        EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
        EXPECT_TRUE(seam.seen().empty());
    }
    QSettings().remove("endpoints");
}

// Six keys typed on a page that navigates to the link on each: one connection window; the links that follow
// while it runs (waiting for the broker's slow answer) are refused.
TEST(WebKitPress, keysTypedWhileAWindowRunsStartNoOther) {
    kvmr::test::TempDir dir("kvmr-webkit-keys");
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    servePressPortal(broker,
                     "<input id=\"field\"><script>document.onkeydown = function() { location.href = '" +
                         link + "'; };</script>",
                     nlohmann::json::object(), dir.path / "ran", /*transportDelay=*/2);
    const auto window = openPortal(broker.url() + "/portal");
    QWebView& view = viewOf(*window);
    view.page()->mainFrame()->findFirstElement("#field").setFocus();
    const size_t logStart = kvmr::test::readLog().size();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(&view, Qt::Key_A);
        waitFor([] { return false; }, 20);
    }
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.path / "ran"); }, 30000));
    EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
    EXPECT_EQ(requestsTo(broker, "/rest/client/tk1/sc1").size(), 1u);
    EXPECT_GE(count(recordsSince(logStart), kRefused + "a connection window is open: "), 1u);
    QSettings().remove("endpoints");
}

// A page that retries a refused link without pause writes one record and then a count now and then, not one
// record per try; the count is written when the view goes.
TEST(WebKitPress, aRetryingPageWritesAHandfulOfRecords) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    kvmr::test::TempDir dir("kvmr-webkit-retry");
    servePressPortal(broker,
                     "<script>setInterval(function() { location.href = '" + link + "'; }, 0);</script>",
                     nlohmann::json::object(), dir.path / "ran");
    const size_t logStart = kvmr::test::readLog().size();
    {
        const auto window = openPortal(broker.url() + "/portal");
        waitFor([] { return false; }, 5000);
    }
    const auto records = recordsSince(logStart);
    EXPECT_GE(count(records, kRefused), 2u);
    EXPECT_LE(count(records, kRefused), 4u);
    EXPECT_GE(
        count(records, kRefused + "not started by the user: " + client::redact::url(link) + " (repeated "),
        1u);
    EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
    QSettings().remove("endpoints");
}

// A JSON reply of any other shape than {"url": text} is refused; whatever it holds, no connection link shows
// its ticket or scrambler in the log.
TEST(WebKitPress, aJsonReplyOfAnyShapeIsLoggedWithItsLinksMasked) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/" +
                             kvmr::test::secrets::TICKET + "/" + kvmr::test::secrets::SCRAMBLER;
    const nlohmann::json shapes[] = {
        nlohmann::json::array({link}),
        link,
        {{"link", link}},
        {{"data", {{"url", link}}}},
        {{"url", nlohmann::json::array({link})}},
        {{"error", "cannot open " + link}},
        {{"note", "see <" + link + ">"}},
    };
    nlohmann::json routes = nlohmann::json::object();
    std::vector<std::string> paths;
    for (const auto& shape : shapes) {
        paths.push_back("/shape" + std::to_string(paths.size()));
        routes["GET " + paths.back()] = {{"body", shape.dump()}, {"content_type", "application/json"}};
    }
    routes["GET /portal"] = {{"body", portalAsking(paths)}, {"content_type", "text/html"}};
    broker.setRoutes(routes);
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = broker.url() + "/portal";
    MainWindow window(args, chosenView());
    ASSERT_TRUE(waitFor(
        [&] { return count(recordsSince(logStart), "DEBUG Recieve data: ") == std::size(shapes); }, 60000));
    for (const auto& r : recordsSince(logStart)) {
        EXPECT_EQ(r.find(kvmr::test::secrets::TICKET), std::string::npos) << r;
        EXPECT_EQ(r.find(kvmr::test::secrets::SCRAMBLER), std::string::npos) << r;
    }
    EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
}

// ---- The user's press on a portal that answers it by script or by its own request

namespace {

using activationpages::Press;

struct PressRow {
    activationpages::Row row;
    int presses = 1;
    // A refusal the row must end with, after kRefused.
    std::string refusal = {};
};

const std::string kNotTheUser = "not started by the user: ";

// The rows both views share, and those of this view only: its portal's own request answered by a JSON reply
// naming the link hands over on the user's press, read by the page or not.
std::vector<PressRow> pressRows(const std::string& link) {
    using namespace activationpages;
    std::vector<PressRow> rows;
    for (const Row& row : activationpages::rows(link))
        rows.push_back({row});
    const auto portal = [](const nlohmann::json& reply, nlohmann::json more = nlohmann::json::object()) {
        more["GET /portal"] = reply;
        return more;
    };
    const nlohmann::json json = {{"json", {{"url", link}}}};
    nlohmann::json slowJson = json;
    slowJson["delay"] = 1.5;
    const std::string xhr = "var x = new XMLHttpRequest(); x.open('GET', '/json/x'); x.send();";
    const std::string read =
        "var x = new XMLHttpRequest(); x.onload = function() { JSON.parse(x.responseText); };"
        " x.open('GET', '/json/x'); x.send();";
    const std::string followed = "var x = new XMLHttpRequest(); x.onload = function() {"
                                 " location.href = JSON.parse(x.responseText).url; };"
                                 " x.open('GET', '/json/x'); x.send();";
    const auto button = [&](const std::string& script) { return page(element("button", onclick(script))); };
    const std::vector<PressRow> own = {
        {{"onclick request, JSON not read", portal(button(xhr), {{"GET /json/x", json}}), Press::Click, 1,
          1000}},
        {{"onclick request, JSON read", portal(button(read), {{"GET /json/x", json}}), Press::Click, 1,
          1000}},
        // The reply hands over; the page's own navigation to its URL comes second and is refused.
        {{"onclick request, JSON read and followed", portal(button(followed), {{"GET /json/x", json}}),
          Press::Click, 1, 1000}},
        {{"onclick request, JSON after 1.5 s", portal(button(followed), {{"GET /json/x", slowJson}}),
          Press::Click, 1, 2500}},
        {{"link to a JSON reply", portal(page(element("a", "href=\"/json/x\"")), {{"GET /json/x", json}}),
          Press::Click, 1, 1000}},
        // One press, one window; the second navigation of the same document comes while it runs and is
        // refused as the press is used up.
        {{"six quick presses", portal(page(element("div", onclick(go(link))))), Press::Click, 1, 1000}, 6},
        {{"second navigation while the window runs",
          portal(page(element("div", onclick(go(link) + later(go(link), 50))))), Press::Click, 1, 1000},
         1,
         kNotTheUser},
        {{"XHR by timer, JSON not read", portal(page("", later(xhr, 300)), {{"GET /json/x", json}}),
          Press::Nothing, 0, 1000}},
        // A sub-frame's requests are its own, whatever the main document was pressed for.
        {{"frame's request answered after the press",
          portal(page("<iframe src=\"/frame\"></iframe>" + element("div", "")),
                 {{"GET /frame", page("", "setInterval(function() { " + xhr + " }, 200);")},
                  {"GET /json/x", json}}),
          Press::Click, 0, 1000}},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The portal of `routes` with the connection `transportPath` beside it (approved; its version reply held 2
// s).
void servePressRow(kvmr::test::TestBroker& broker, nlohmann::json routes, const std::string& transportPath) {
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker.port())),
                         true);
    routes["GET /rest/client"] = conntest::versionReply("2.2.0");
    routes["GET /rest/client"]["delay"] = 2;
    routes["GET " + transportPath] = conntest::reply({{"result", conntest::transportForm("")}});
    broker.setRoutes(routes);
    broker.clearRequests();
}

// The portal's view shown, its element ready for input.
QWebView& shownView(MainWindow& window) {
    QWebView& view = viewOf(window);
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.window()));
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.window()));
    EXPECT_TRUE(waitFor([&] { return view.title() == "Portal"; }, 30000));
    return view;
}

void pressOn(activationpages::XInput& input, QWebView& view, Press press, int times = 1) {
    const QPoint middle = view.mapToGlobal(view.rect().center());
    for (int i = 0; i < times; ++i) {
        input.send(press, middle);
        waitFor([] { return false; }, 30);
    }
}

} // namespace

// Each row a portal page with one element over the whole window and, where the row says so, a press on it by
// real input: the connections it starts (transport-data requests, and connection windows shown). No ticket
// or scrambler in any record.
TEST(WebKitPress, aPressGivesItsDocumentOneConnection) {
    activationpages::XInput input;
    kvmr::test::TestBroker broker;
    const std::string connection = "/" + kvmr::test::secrets::TICKET + "/" + kvmr::test::secrets::SCRAMBLER;
    const std::string transportPath = "/rest/client" + connection;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + connection;
    for (const PressRow& press : kvmr::test::rowsOfThisPart(pressRows(link))) {
        const activationpages::Row& row = press.row;
        SCOPED_TRACE(row.name);
        servePressRow(broker, row.routes, transportPath);
        const size_t logStart = kvmr::test::readLog().size();
        client::BoxSeam seam;
        WindowsSeen windows;
        const activationpages::DialogAnswer answer(row);
        {
            const auto window = openPortal(broker.url() + "/portal");
            pressOn(input, shownView(*window), row.press, press.presses);
            EXPECT_TRUE(waitFor([&] { return answer.done(); }, 60000));
            waitFor([] { return false; }, row.settleMs);
            EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
        }
        EXPECT_EQ(int(requestsTo(broker, transportPath).size()), row.connections);
        EXPECT_EQ(windows.count(), row.connections);
        EXPECT_TRUE(seam.seen().empty());
        const auto records = recordsSince(logStart);
        if (!press.refusal.empty()) {
            EXPECT_GE(count(records, kRefused + press.refusal), 1u);
        }
        for (const std::string& record : records) {
            EXPECT_EQ(record.find(kvmr::test::secrets::TICKET), std::string::npos) << record;
            EXPECT_EQ(record.find(kvmr::test::secrets::SCRAMBLER), std::string::npos) << record;
        }
    }
    QSettings().remove("endpoints");
}

// The view's own load is never the user's, though the user presses while it runs: neither its server's
// redirect to the link nor its JSON reply naming it hands over.
TEST(WebKitPress, theViewsOwnLoadNeverUsesAPress) {
    activationpages::XInput input;
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    const nlohmann::json answers[] = {{{"redirect", link}}, {{"json", {{"url", link}}}}};
    for (nlohmann::json portal : answers) {
        SCOPED_TRACE(portal.dump());
        portal["delay"] = 2; // within the suite's load time-out
        servePressRow(broker, {{"GET /portal", portal}}, "/rest/client/tk1/sc1");
        WindowsSeen windows;
        const size_t logStart = kvmr::test::readLog().size();
        client::Options args;
        args.url = broker.url() + "/portal";
        MainWindow window(args, chosenView());
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(waitFor([&] { return statusOf(window) == 1; }, 30000)); // the portal is loading
        pressOn(input, viewOf(window), Press::Click);
        ASSERT_TRUE(waitFor(
            [&] { return windows.count() > 0 || count(recordsSince(logStart), kRefused + kNotTheUser) > 0; },
            30000));
        EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
        EXPECT_EQ(windows.count(), 0);
        EXPECT_TRUE(requestsTo(broker, "/rest/client/tk1/sc1").empty());
    }
    QSettings().remove("endpoints");
}

namespace {

// A portal with the connection "tk1/sc1" beside it (approved; its version reply held 2 s), pressed by real
// input, across a hand-over and back.
class WebKitHandBack : public ::testing::Test {
  protected:
    void TearDown() override { QSettings().remove("endpoints"); }

    // The main window on the portal of `routes`, shown and ready for input.
    std::unique_ptr<MainWindow> open(const nlohmann::json& routes) {
        servePressRow(broker_, routes, "/rest/client/tk1/sc1");
        auto window = openPortal(broker_.url() + "/portal");
        EXPECT_TRUE(waitFor([&] { return statusOf(*window) == 4; }, 30000));
        return window;
    }
    size_t connections() const { return requestsTo(broker_, "/rest/client/tk1/sc1").size(); }

    activationpages::XInput input_;
    kvmr::test::TestBroker broker_;
    const std::string link_ = "daas://127.0.0.1:" + std::to_string(broker_.port()) + "/tk1/sc1";
    client::BoxSeam seam_; // a connection that should not have started ends at its first box
};

} // namespace

// Once a window has handed back, the next press connects again.
TEST_F(WebKitHandBack, theNextPressConnectsOnceTheWindowHasHandedBack) {
    using namespace activationpages;
    const auto window = open({{"GET /portal", page(element("div", onclick(go(link_))))}});
    for (size_t want : {1u, 2u}) {
        // The portal shown again (after a hand-over, loaded anew) and ready.
        ASSERT_TRUE(waitFor([&] { return statusOf(*window) == 4; }, 30000));
        pressOn(input_, shownView(*window), Press::Click);
        ASSERT_TRUE(waitFor([&] { return connections() == want && noConnectionWindowLeft(); }, 30000));
    }
    EXPECT_TRUE(seam_.seen().empty());
}

// A page that asks once for a JSON reply naming the link, pressed again while the window runs (on a corner of
// the view the window leaves free): that press was meant for the window. The page stays put after the
// hand-over and brings the link again by itself: refused.
TEST_F(WebKitHandBack, aPressMadeWhileTheWindowRanIsGoneWhenItHandsBack) {
    using namespace activationpages;
    const std::string askOnce = "if (!window.asked) { window.asked = true; var x = new XMLHttpRequest();"
                                " x.open('GET', '/json/x'); x.send(); }";
    const auto window = open({{"GET /portal", page(element("div", onclick(askOnce)))},
                              {"GET /json/x", {{"json", {{"url", link_}}}}}});
    QWebView& view = shownView(*window);
    pressOn(input_, view, Press::Click);
    // Halfway through the window's run (its version reply is held 2 s), so that the press has not lapsed
    // when it hands back.
    ASSERT_TRUE(waitFor([&] { return !requestsTo(broker_, "/rest/client").empty(); }, 30000));
    waitFor([] { return false; }, 1000);
    input_.click(view.mapToGlobal(QPoint(10, 10)));
    // Handed back: the window is hidden (it goes some seconds later).
    ASSERT_TRUE(waitFor(
        [&] {
            const auto windows = QApplication::topLevelWidgets();
            return connections() == 1 && std::none_of(windows.begin(), windows.end(), [](QWidget* w) {
                       return qobject_cast<client::KelvamoorConnection*>(w) && w->isVisible();
                   });
        },
        30000));
    const size_t logStart = kvmr::test::readLog().size();
    view.page()->mainFrame()->evaluateJavaScript(QString::fromStdString(go(link_)));
    EXPECT_TRUE(waitFor([&] { return count(recordsSince(logStart), kRefused + kNotTheUser) > 0; }, 5000));
    waitFor([] { return false; }, 500);
    EXPECT_EQ(connections(), 1u);
    EXPECT_TRUE(seam_.seen().empty());
    EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
}

// What follows the hand-back, while the view returns to the portal: the page's dialog answered, the user's
// click or the page's script while the portal is slow to answer. What the page navigates to supersedes the
// return and is judged as any navigation: a link the answer brings is the user's, one the page's script or
// the portal's answer to the return brings is refused, and the view ends on the page. The answer races the
// view's return inside the engine, so each row runs kRuns times.
TEST_F(WebKitHandBack, whatFollowsTheHandBackIsJudgedAsAnyNavigation) {
    using Then = activationpages::HandBackRow::Then;
    constexpr int kRuns = 4;
    std::vector<std::pair<activationpages::HandBackRow, int>> runs;
    for (int run = 0; run < kRuns; ++run)
        for (const auto& row : activationpages::answeredAfterHandBack(link_))
            runs.emplace_back(row, run);
    for (const auto& [handBack, run] : kvmr::test::rowsOfThisPart(runs)) {
        const auto& [row, endsOn, then, script, refused, reconnects] = handBack;
        SCOPED_TRACE(row.name + ", run " + std::to_string(run));
        WindowsSeen windows;
        const activationpages::DialogAnswer answer(row);
        const auto window = open(row.routes);
        QWebView& view = shownView(*window);
        const size_t logStart = kvmr::test::readLog().size();
        pressOn(input_, view, row.press);
        if (then != Then::Nothing) {
            // Handed back, and the portal holds its answer to the return.
            ASSERT_TRUE(waitFor(
                [&] { return windows.count() == 1 && requestsTo(broker_, "/portal").size() >= 2; }, 60000));
            if (then == Then::Press) pressOn(input_, view, row.press);
            if (then == Then::Script)
                view.page()->mainFrame()->evaluateJavaScript(QString::fromStdString(script));
        }
        const auto settled = [&] {
            return answer.done() && noConnectionWindowLeft() && view.url().path().toStdString() == endsOn &&
                   view.title() == "Portal" && statusOf(*window) == 4 &&
                   (!refused || count(recordsSince(logStart), kRefused + kNotTheUser) > 0);
        };
        // A run that does not settle is reported and the table goes on.
        EXPECT_TRUE(waitFor(settled, 60000)) << view.url().toString().toStdString();
        const auto records = recordsSince(logStart);
        // The reconnect page's wait ends with an error record.
        EXPECT_EQ(count(records, "ERROR ") > 0, reconnects);
        EXPECT_EQ(windows.count(), row.connections);
        EXPECT_EQ(connections(), size_t(row.connections));
    }
    EXPECT_TRUE(seam_.seen().empty());
}

// A return held while the page's dialog was open is done once it has brought the portal: a later dialog of
// the portal, once answered, leaves the portal where it is.
TEST_F(WebKitHandBack, aHeldReturnIsDoneOnceThePortalIsBack) {
    using namespace activationpages;
    // The link and, a second later, a notice; back at the portal, a second notice a second after it shows,
    // once.
    const std::string again =
        "if (sessionStorage.getItem('followed') && !sessionStorage.getItem('welcomed')) " +
        later("sessionStorage.setItem('welcomed', '1'); alert('Welcome back'); document.title = 'Answered';",
              1000);
    const auto window = open(
        {{"GET /portal", page(element("button", onclick("sessionStorage.setItem('followed', '1'); " +
                                                        go(link_) + later("alert('Connecting');", 1000))),
                              again)}});
    QWebView& view = shownView(*window);
    Row first{"", {}, Press::Click, 1, 0, Answer::Ok, 300};
    first.afterHandBack = true;
    const DialogAnswer held(first);
    pressOn(input_, view, Press::Click);
    ASSERT_TRUE(waitFor([&] { return held.done(); }, 60000));
    const DialogAnswer welcome(Row{"", {}, Press::Nothing, 0, 0, Answer::Ok, 300});
    ASSERT_TRUE(waitFor([&] { return welcome.done() && view.title() == "Answered"; }, 60000));
    waitFor([] { return false; }, 2000);
    EXPECT_EQ(view.title(), "Answered");
    EXPECT_EQ(requestsTo(broker_, "/portal").size(), 2u);
    EXPECT_EQ(connections(), 1u);
    EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
}

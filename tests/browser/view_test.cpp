// The web-engine view in browser mode's main window on a portal served by the test broker: the load cycle,
// the hand-over of a connection link to the connection window, and the refusals.

#include "client/app/boxseam.h"
#include "client/browser/browser.h"
#include "client/browser/browserview.h"
#include "client/browser/mainwindow.h"
#include "client/browser/viewchoice.h"
#include "client/connection/connection.h"
#include "client/core/config.h"
#include "client/core/redact.h"
#include "browser/activationpages.h"
#include "browser/browsertest.h"
#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/lockholder.h"
#include "support/logrecords.h"
#include "support/secrets.h"
#include "support/tableparts.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QWebEngineContextMenuData>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include <unistd.h>

using namespace client::browser;
using kvmr::test::recordsSince;
using namespace browsertest;

namespace {

QWebEngineView& viewOf(MainWindow& window) {
    return *qobject_cast<QWebEngineView*>(window.browser->widget());
}

QString statusOf(MainWindow& window) {
    return window.browser->widget()->property("status").toString();
}

// The reconnect page has started loading: its URL is set and the wait runs.
bool reconnectPageShown(MainWindow& window) {
    return viewOf(window).url().toString() == "page:reconnect" && window.loadTimeout->interval() == 5000 &&
           viewOf(window).title() == "КЕЛВАМООР";
}

// Clicks the element `id` of the page as the user does: a mouse press and release on the view.
void clickElement(QWebEngineView& view, const std::string& id) {
    auto centre = std::make_shared<QVariant>();
    view.page()->runJavaScript(
        QString::fromStdString("(function() { var r = document.getElementById('" + id +
                               "').getBoundingClientRect();"
                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
        [centre](const QVariant& result) { *centre = result; });
    ASSERT_TRUE(waitFor([&] { return centre->isValid(); }, 30000));
    const QVariantList xy = centre->toList();
    ASSERT_EQ(xy.size(), 2);
    QTest::mouseClick(view.focusProxy(), Qt::LeftButton, {},
                      QPoint(int(xy[0].toDouble()), int(xy[1].toDouble())));
}

// A portal page with one connection link, and a connection script that leaves a mark file.
class BrowserPortal : public ::testing::Test {
  protected:
    void SetUp() override {
        link_ = "daas://127.0.0.1:" + std::to_string(broker_.port()) + "/tk1/sc1";
        servePortal("");
        QSettings().remove("endpoints");
    }

    // The portal page: `extra` markup, then the one link; its title becomes "Portal" once `ready` (a script
    // expression) has settled.
    void servePortal(const std::string& extra, const std::string& ready = "Promise.resolve()",
                     const nlohmann::json& more = nlohmann::json::object()) {
        const std::string page = "<html><head><title>Loading</title></head><body>" + extra +
                                 "<a id=\"go\" href=\"" + link_ + "\">Desktop</a><script>" + ready +
                                 ".finally(function() { document.title = 'Portal'; });</script>"
                                 "</body></html>";
        const std::string script = "open(" + nlohmann::json(mark().string()).dump() + ", 'w').write('ran')\n";
        nlohmann::json routes = more;
        routes["GET /portal"] = {{"body", page}, {"content_type", "text/html"}};
        routes["GET /rest/client"] = conntest::versionReply("2.2.0");
        routes["GET /rest/client/tk1/sc1"] = conntest::reply({{"result", conntest::transportForm(script)}});
        routes["GET /rest/client/tk1/sc1"]["delay"] = transportDelay_;
        broker_.setRoutes(routes);
    }
    void approveBroker() {
        QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker_.port())),
                             true);
    }
    void TearDown() override {
        // The connection window ends itself after its clean-up; nothing of it may outlive the case.
        EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
    }

    std::filesystem::path mark() const { return dir_.path / "ran"; }
    std::string portal() const { return broker_.url() + "/portal"; }

    // Opens the main window on the portal and waits until the portal is shown.
    std::unique_ptr<MainWindow> openPortal(const std::string& query = "") {
        client::Options args;
        args.url = portal() + query;
        auto window = std::make_unique<MainWindow>(args, chosenView());
        EXPECT_TRUE(window->viewStarted());
        QObject::connect(&viewOf(*window), &QWebEngineView::loadFinished, [this](bool) { ++finished_; });
        EXPECT_TRUE(waitFor([&] { return viewOf(*window).title() == "Portal" && finished_ >= 2; }, 60000));
        EXPECT_EQ(statusOf(*window), "CONNECTION");
        EXPECT_FALSE(window->loadTimeout->isActive());
        return window;
    }

    // The portal is shown again, settled: its URL, its state and no load under way.
    bool portalShown(MainWindow& window) {
        return viewOf(window).url().toString().toStdString() == portal() &&
               viewOf(window).title() == "Portal" && statusOf(window) == "CONNECTION" &&
               !window.loadTimeout->isActive();
    }

    // Follows the portal's link and waits until the portal has been loaded again.
    void followLink(MainWindow& window) {
        broker_.clearRequests();
        finished_ = 0;
        clickElement(viewOf(window), "go");
        EXPECT_TRUE(
            waitFor([&] { return requestsTo(broker_, "/portal").size() == 1 && finished_ >= 1; }, 60000));
    }

    kvmr::test::TempDir dir_{"kvmr-browser"};
    kvmr::test::TestBroker broker_;
    std::string link_;
    int finished_ = 0;
    // Seconds the broker takes to answer the connection's transport request.
    int transportDelay_ = 0;
};

} // namespace

TEST_F(BrowserPortal, connectionLinkRunsTheScriptThenThePortalReturns) {
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker_.port())),
                         true);
    auto window = openPortal();
    const size_t logStart = kvmr::test::readLog().size();
    followLink(*window);

    EXPECT_EQ(kvmr::test::readFile(mark()), "ran");
    EXPECT_EQ(requestsTo(broker_, "/rest/client/tk1/sc1").size(), 1u);
    EXPECT_EQ(viewOf(*window).url().toString().toStdString(), portal());
    EXPECT_EQ(statusOf(*window), "CONNECTION");
    EXPECT_FALSE(window->loadTimeout->isActive());
    EXPECT_EQ(window->start_url, QString::fromStdString(portal()));
    // The ticket and scrambler of the link never reach the view's log lines.
    for (const std::string& record : recordsSince(logStart))
        if (record.find("_load") != std::string::npos) {
            EXPECT_EQ(record.find("sc1"), std::string::npos) << record;
        }
}

TEST_F(BrowserPortal, linkToAHostTheUserDeclinesRunsNothing) {
    auto window = openPortal();
    client::BoxSeam answerer({QMessageBox::No, QMessageBox::Ok});
    followLink(*window);

    // Declining is the user's choice: logged, and no error box follows the question.
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "ACCESS Warning");
    EXPECT_TRUE(requestsTo(broker_, "/rest/client").empty());
    EXPECT_FALSE(std::filesystem::exists(mark()));
    EXPECT_EQ(statusOf(*window), "CONNECTION");
    EXPECT_EQ(viewOf(*window).title(), "Portal");
}

// Only a navigation of the main frame that the user started hands a link over: an image, a frame or a
// script's fetch of a connection link reaches nothing.
TEST_F(BrowserPortal, pageContentStartsNoConnectionOnlyALinkDoes) {
    approveBroker();
    client::BoxSeam seam; // a connection that should not have started ends at its first box
    const std::string other = "daas://127.0.0.1:" + std::to_string(broker_.port());
    servePortal("<img src=\"" + other + "/tk2/sc2\"><iframe src=\"" + other + "/tk3/sc3\"></iframe>",
                "fetch('" + other + "/tk4/sc4')");
    const size_t logStart = kvmr::test::readLog().size();
    auto window = openPortal();
    ASSERT_TRUE(waitFor(
        [&] {
            return count(recordsSince(logStart), "WARNING Connection link refused, not a navigation") >= 2;
        },
        30000));
    EXPECT_TRUE(requestsTo(broker_, "/rest/client").empty());
    EXPECT_FALSE(std::filesystem::exists(mark()));
    for (const std::string& record : recordsSince(logStart))
        EXPECT_EQ(record.find("sc2"), std::string::npos) << record;

    followLink(*window);
    EXPECT_EQ(kvmr::test::readFile(mark()), "ran");
    EXPECT_EQ(requestsTo(broker_, "/rest/client").size(), 1u);
    EXPECT_EQ(requestsTo(broker_, "/rest/client/tk1/sc1").size(), 1u);
}

// Only the user's own input starts a connection, a key as a click, and each input one: a portal that
// navigates to the link again once it is back is refused.
TEST_F(BrowserPortal, userKeyHandsOverOnceThoughThePortalTriesAgain) {
    approveBroker();
    servePortal("<form action=\"" + link_ +
                "\"><input id=\"field\"></form><script>setTimeout(function() {"
                " location.href = '" +
                link_ + "'; }, 1500);</script>");
    auto window = openPortal();
    QWebEngineView& view = viewOf(*window);
    auto focused = std::make_shared<bool>(false);
    view.page()->runJavaScript(
        "document.getElementById('field').focus(); document.activeElement.id == 'field'",
        [focused](const QVariant& result) { *focused = result.toBool(); });
    ASSERT_TRUE(waitFor([&] { return *focused; }, 30000));
    QTest::keyClick(view.focusProxy(), Qt::Key_Return); // sends the form
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(mark()); }, 60000));
    ASSERT_TRUE(waitFor([&] { return portalShown(*window); }, 30000));
    const size_t back = kvmr::test::readLog().size();
    ASSERT_TRUE(waitFor(
        [&] {
            return count(recordsSince(back), "WARNING Connection link refused, not started by the user: ") >=
                   1;
        },
        30000));
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(requestsTo(broker_, "/rest/client/tk1/sc1").size(), 1u);
    EXPECT_TRUE(portalShown(*window));
}

// A press carries through the server's redirects of the navigation it started and ends once that navigation
// has brought a document: whatever the document then does, at once or while it is still loading, is its own.
// After a hand-over the portal returns and at once navigates to the link again: that is the portal's own too.
TEST_F(BrowserPortal, aPressEndsWithTheDocumentItsNavigationBrings) {
    approveBroker();
    const auto page = [](const std::string& script) {
        return nlohmann::json{{"content_type", "text/html"},
                              {"body", "<html><head><title>Next</title></head><body>Next<script>" + script +
                                           "</script></body></html>"}};
    };
    const std::string go = "location.href = '" + link_ + "';";
    struct Case {
        std::string name;
        nlohmann::json routes;
        size_t handOvers;
    } cases[] = {
        {"script", {{"GET /next", page(go)}}, 0},
        {"replace", {{"GET /next", page("location.replace('" + link_ + "');")}}, 0},
        {"redirect, then a script", {{"GET /next", {{"redirect", "/third"}}}, {"GET /third", page(go)}}, 0},
        {"slow picture and a timer",
         {{"GET /next",
           page("document.write('<img src=\"/slow\">'); setTimeout(function() { " + go + " }, 1500);")},
          {"GET /slow", {{"hang", true}}}},
         0},
        {"redirect to the same address", {{"GET /next", {{"redirect", "/portal"}}}}, 0},
        {"redirect to the link", {{"GET /next", {{"redirect", link_}}}}, 1},
        {"the link", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(mark());
        servePortal("<a id=\"next\" href=\"" + std::string(c.routes.empty() ? link_ : "/next") +
                        "\" onclick=\"sessionStorage.setItem('back', '1')\">Next</a><script>"
                        "if (sessionStorage.getItem('back')) " +
                        go + "</script>",
                    "Promise.resolve()", c.routes);
        finished_ = 0;
        auto window = openPortal();
        broker_.clearRequests();
        const size_t logStart = kvmr::test::readLog().size();
        clickElement(viewOf(*window), "next");
        ASSERT_TRUE(waitFor(
            [&] {
                return count(recordsSince(logStart),
                             "WARNING Connection link refused, not started by the user: ") >= 1;
            },
            60000));
        waitFor([] { return false; }, 500);
        EXPECT_EQ(requestsTo(broker_, "/rest/client/tk1/sc1").size(), c.handOvers);
        EXPECT_EQ(std::filesystem::exists(mark()), c.handOvers > 0);
        window.reset();
        EXPECT_TRUE(waitFor(noConnectionWindowLeft, 30000));
    }
}

// A press on a link to the address shown brings a new document, though no history entry: its refresh a
// second later is its own.
TEST_F(BrowserPortal, aPressToTheAddressShownEndsWhenItsDocumentHasLoaded) {
    approveBroker();
    servePortal("<a id=\"same\" href=\"/portal\" onclick=\"sessionStorage.setItem('back', '1')\">Again</a>"
                "<script>if (sessionStorage.getItem('back')) document.write('<meta http-equiv=\"refresh\""
                " content=\"1;url=" +
                link_ + "\">');</script>");
    auto window = openPortal();
    const size_t logStart = kvmr::test::readLog().size();
    clickElement(viewOf(*window), "same");
    ASSERT_TRUE(waitFor(
        [&] {
            return count(recordsSince(logStart),
                         "WARNING Connection link refused, not started by the user: ") >= 1;
        },
        30000));
    EXPECT_TRUE(requestsTo(broker_, "/rest/client").empty());
    EXPECT_FALSE(std::filesystem::exists(mark()));
}

// Enter pressed six times in a form that sends the link: one connection window; the sends that follow while
// it runs (waiting for the broker's slow answer) are refused.
TEST_F(BrowserPortal, keysTypedWhileAWindowRunsStartNoOther) {
    approveBroker();
    transportDelay_ = 2;
    servePortal("<form action=\"" + link_ + "\"><input id=\"field\"></form>");
    auto window = openPortal();
    QWebEngineView& view = viewOf(*window);
    const auto focusField = [&view] {
        auto focused = std::make_shared<bool>(false);
        view.page()->runJavaScript(
            "document.getElementById('field').focus(); document.activeElement.id == 'field'",
            [focused](const QVariant& result) { *focused = result.toBool(); });
        return waitFor([focused] { return *focused; }, 30000);
    };
    ASSERT_TRUE(focusField());
    const size_t logStart = kvmr::test::readLog().size();
    QTest::keyClick(view.focusProxy(), Qt::Key_Return);
    // The other presses come while the first one's window runs (its transport data is 2 s late), whatever
    // the load of the machine.
    ASSERT_TRUE(waitFor([&] { return !requestsTo(broker_, "/rest/client").empty(); }, 30000));
    ASSERT_TRUE(focusField());
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(view.focusProxy(), Qt::Key_Return);
        waitFor([] { return false; }, 20);
    }
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(mark()); }, 60000));
    ASSERT_TRUE(waitFor([&] { return portalShown(*window); }, 30000));
    EXPECT_EQ(requestsTo(broker_, "/rest/client/tk1/sc1").size(), 1u);
    EXPECT_GE(count(recordsSince(logStart), "WARNING Connection link refused, a connection window is open: "),
              1u);
}

namespace {

// Portals that bring the connection link in the ways a portal can, each in a main window of its own, with
// the user's press (if any) sent through the X server. The connection's version reply comes 2 s late, so
// whatever the page tries while the window runs meets the one-window gate.
class BrowserActivation : public ::testing::Test {
  protected:
    void SetUp() override {
        link_ = "daas://127.0.0.1:" + std::to_string(broker_.port()) + "/" + kvmr::test::secrets::TICKET +
                "/" + kvmr::test::secrets::SCRAMBLER;
        QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker_.port())),
                             true);
    }
    void TearDown() override { QSettings().remove("endpoints"); }

    void serve(nlohmann::json routes) {
        routes["GET /rest/client"] = conntest::versionReply("2.2.0");
        routes["GET /rest/client"]["delay"] = 2;
        routes["GET /rest/client/" + kvmr::test::secrets::TICKET + "/" + kvmr::test::secrets::SCRAMBLER] =
            conntest::reply({{"result", conntest::transportForm("")}});
        broker_.setRoutes(routes);
        broker_.clearRequests();
    }
    size_t transports() const {
        return requestsTo(broker_, "/rest/client/" + kvmr::test::secrets::TICKET + "/" +
                                       kvmr::test::secrets::SCRAMBLER)
            .size();
    }

    // The window's portal is shown and ready for the press, the window on top with the input focus.
    static bool ready(MainWindow& window) {
        return viewOf(window).title() == "Portal" && statusOf(window) == "CONNECTION" &&
               !window.loadTimeout->isActive() && window.isActiveWindow();
    }
    static void press(MainWindow& window, activationpages::Press how, int times = 1) {
        activationpages::XInput input;
        const QPoint middle = viewOf(window).mapToGlobal(viewOf(window).rect().center());
        for (int i = 0; i < times; ++i) {
            input.send(how, middle);
            waitFor([] { return false; }, 30);
        }
    }
    static std::unique_ptr<MainWindow> open(const std::string& url) {
        client::Options args;
        args.url = url;
        auto window = std::make_unique<MainWindow>(args, chosenView());
        window->raise();
        window->activateWindow();
        return window;
    }

    // Waits until the page's try has ended: in a connection window beyond the `before` seen, or in the record
    // since `logStart` of a link not started by the user.
    static bool triedOnce(const WindowsSeen& windows, int before, size_t logStart) {
        return waitFor(
            [&] {
                return windows.count() > before ||
                       count(recordsSince(logStart),
                             "WARNING Connection link refused, not started by the user: ") > 0;
            },
            30000);
    }

    // Runs `row` in a window of its own and answers the connections it started; every record of the row is
    // in `records`.
    int run(const activationpages::Row& row, std::vector<std::string>& records) {
        serve(row.routes);
        WindowsSeen windows;
        const activationpages::DialogAnswer answer(row);
        const size_t logStart = kvmr::test::readLog().size();
        auto window = open(broker_.url() + "/portal");
        if (row.press == activationpages::Press::Nothing) {
            // A page that heads for the link while it loads has its load fail, and the view shows the
            // reconnect page: the refusal is what such a row waits for.
            waitFor(
                [&] {
                    return ready(*window) ||
                           count(recordsSince(logStart), "WARNING Connection link refused, ") > 0;
                },
                60000);
        } else {
            EXPECT_TRUE(waitFor([&] { return ready(*window); }, 60000));
        }
        press(*window, row.press);
        EXPECT_TRUE(waitFor([&] { return answer.done(); }, 60000));
        // A try ends in a connection or a refusal (a page may also be refused without a word); later tries
        // come while the window runs or within half a second.
        waitFor(
            [&] {
                return windows.count() > 0 ||
                       count(recordsSince(logStart), "WARNING Connection link refused, ") > 0;
            },
            row.settleMs + 5000);
        waitFor([] { return false; }, 500);
        EXPECT_TRUE(waitFor(noConnectionWindowLeft, 60000));
        records = recordsSince(logStart);
        EXPECT_EQ(transports(), size_t(windows.count()));
        return windows.count();
    }

    kvmr::test::TestBroker broker_;
    std::string link_;
};

} // namespace

// Only the user's press starts a connection, and one press at most one: the document pressed on may get
// there by a link, a form, a server redirect or its own script; a document a navigation brings, a page
// acting by itself, and a press that has lapsed start nothing.
TEST_F(BrowserActivation, aPressLetsTheDocumentItLandedOnConnectOnce) {
    std::vector<activationpages::Row> rows = activationpages::rows(link_);
    const nlohmann::json api = {{"json", {{"url", link_}}}};
    const std::string viaFetch =
        "fetch('/api').then(function(r) { return r.json(); }).then(function(j) { location.href = j.url; })";
    for (const int delay : {0, 1500}) {
        nlohmann::json slow = api;
        slow["delay"] = delay / 1000.0;
        rows.push_back({"fetch answered after " + std::to_string(delay) + " ms, then location",
                        {{"GET /portal", activationpages::page(activationpages::element(
                                             "button", activationpages::onclick(viaFetch)))},
                         {"GET /api", slow}},
                        activationpages::Press::Click,
                        1,
                        delay + 1000});
    }
    for (const auto& row : kvmr::test::rowsOfThisPart(rows)) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> records;
        EXPECT_EQ(run(row, records), row.connections);
        for (const std::string& record : records) {
            EXPECT_EQ(record.find(kvmr::test::secrets::TICKET), std::string::npos) << record;
            EXPECT_EQ(record.find(kvmr::test::secrets::SCRAMBLER), std::string::npos) << record;
        }
    }
}

// The one-window gate opens again once the window has handed back: the next press connects again.
TEST_F(BrowserActivation, aSecondPressAfterTheWindowHandedBackConnectsAgain) {
    serve({{"GET /portal", activationpages::page(activationpages::element(
                               "div", activationpages::onclick(activationpages::go(link_))))}});
    WindowsSeen windows;
    auto window = open(broker_.url() + "/portal");
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(waitFor([&] { return ready(*window); }, 60000));
        press(*window, activationpages::Press::Click);
        ASSERT_TRUE(waitFor([&] { return windows.count() == i; }, 30000));
        ASSERT_TRUE(waitFor(noConnectionWindowLeft, 60000));
    }
    EXPECT_EQ(transports(), 2u);
}

// A connection link refused while the window runs (the second click of a double-click, the page's own timer)
// leaves the view as it was: no reconnect page, no error record, and once the window has handed back the
// portal returns, as after one click.
TEST_F(BrowserActivation, aLinkRefusedWhileTheWindowRunsLeavesTheView) {
    using namespace activationpages;
    const struct {
        std::string name, attributes;
        int clicks;
    } cases[] = {
        {"double-click on a link", "href=\"" + link_ + "\"", 2},
        {"the page's timer brings the link again", "href=\"" + link_ + "\" " + onclick(later(go(link_), 500)),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve({{"GET /portal", page(element("a", c.attributes))}});
        WindowsSeen windows;
        auto window = open(broker_.url() + "/portal");
        ASSERT_TRUE(waitFor([&] { return ready(*window); }, 60000));
        const size_t logStart = kvmr::test::readLog().size();
        press(*window, Press::Click, c.clicks);
        bool left = false; // the view left the portal's state, or showed a local page
        ASSERT_TRUE(waitFor(
            [&] {
                left = left || statusOf(*window) != "CONNECTION" || viewOf(*window).url().scheme() == "page";
                return windows.count() > 0 && noConnectionWindowLeft() &&
                       requestsTo(broker_, "/portal").size() >= 2 && viewOf(*window).title() == "Portal" &&
                       !window->loadTimeout->isActive();
            },
            60000));
        const auto records = recordsSince(logStart);
        EXPECT_GE(count(records, "WARNING Connection link refused, "), 1u);
        EXPECT_FALSE(left);
        EXPECT_EQ(count(records, "ERROR "), 0u);
        EXPECT_EQ(windows.count(), 1);
        EXPECT_EQ(transports(), 1u);
        broker_.clearRequests();
    }
}

// What follows the hand-back, while the view returns to the portal: the page's dialog answered, the user's
// click or the page's script while the portal is slow to answer. What the page navigates to supersedes the
// return, which is no failed portal (no reconnect page, no error record), and is judged as any navigation: a
// link the answer brings is the user's, one the page's script brings is refused, and so is one the portal's
// answer to the return brings.
TEST_F(BrowserActivation, whatFollowsTheHandBackIsJudgedAsAnyNavigation) {
    using namespace activationpages;
    using Then = HandBackRow::Then;
    std::vector<HandBackRow> rows = answeredAfterHandBack(link_);
    // The page writes what the view's own script tells of a document leaving, then the user clicks on it
    // while the portal holds its answer to the return, a redirect to the link: the return is still the
    // view's own, so the link is refused.
    const std::string forged = "console.debug('kelvamoor: document leaving');";
    const nlohmann::json forging = followsOnceThen(link_, forged);
    nlohmann::json redirected = {{"redirect", link_}, {"delay", 3}};
    Row forgedRow{
        "the page writes the view's leaving text, the user clicks, the return redirected to the link",
        {{"GET /portal", {forging, redirected, forging}}},
        Press::Click,
        1,
        1000};
    rows.push_back({forgedRow, "/portal", Then::Press, "", true, true});
    // The page's script to the link while the portal holds its answer to the return: refused, so the view
    // returns once more, the page it left still shown. That return is the view's own: redirected to the link,
    // it is a portal that did not load; while it is slow, the user's click that sends the page to the link
    // connects. And once a return has brought the portal, a load that fails is a failed portal, whatever was
    // refused before.
    const auto scripted = [&](std::string name, const std::string& pressed, const nlohmann::json& third,
                              Then then, int connections, bool reconnects) {
        const nlohmann::json held = followsOnceThen(link_, pressed);
        nlohmann::json late = held;
        late["delay"] = 6;
        Row r{std::move(name),
              {{"GET /portal", {held, late, third.is_null() ? late : third, held}},
               {"GET /gone", {{"status", 500}, {"body", ""}}}},
              Press::Click,
              connections,
              1000};
        return HandBackRow{r, "/portal", then, go(link_), true, reconnects};
    };
    rows.push_back(scripted("slow return, the page's script to the link, the return again redirected to it",
                            "", {{"redirect", link_}}, Then::Script, 1, true));
    rows.push_back(scripted("slow return, the page's script to the link, the user's click to the link while "
                            "the view returns again",
                            go(link_), nullptr, Then::ScriptThenPress, 2, false));
    rows.push_back(scripted("slow return, the page's script to the link, the portal back, then a failed load",
                            "", leavesFor("/gone"), Then::Script, 1, true));
    for (const auto& [row, endsOn, then, script, refused, reconnects] : kvmr::test::rowsOfThisPart(rows)) {
        SCOPED_TRACE(row.name);
        serve(row.routes);
        WindowsSeen windows;
        const activationpages::DialogAnswer answer(row);
        auto window = open(broker_.url() + "/portal");
        ASSERT_TRUE(waitFor([&] { return ready(*window); }, 60000));
        const size_t logStart = kvmr::test::readLog().size();
        press(*window, row.press);
        if (then != Then::Nothing) {
            // Handed back, and the portal holds its answer to the return.
            ASSERT_TRUE(waitFor(
                [&] { return windows.count() == 1 && requestsTo(broker_, "/portal").size() >= 2; }, 60000));
            if (then == Then::Press) press(*window, activationpages::Press::Click);
            if (then == Then::Script || then == Then::ScriptThenPress)
                viewOf(*window).page()->runJavaScript(QString::fromStdString(script));
            if (then == Then::ScriptThenPress) {
                // The view returns again, and the portal holds its answer to that return too.
                ASSERT_TRUE(waitFor([&] { return requestsTo(broker_, "/portal").size() >= 3; }, 60000));
                press(*window, activationpages::Press::Click);
            }
        }
        bool left = false; // the view left the portal's state, or showed a local page
        const auto settled = [&] {
            left = left || statusOf(*window) != "CONNECTION" || viewOf(*window).url().scheme() == "page";
            return answer.done() && noConnectionWindowLeft() &&
                   viewOf(*window).url().path().toStdString() == endsOn &&
                   viewOf(*window).title() == "Portal" && !window->loadTimeout->isActive() &&
                   (!refused || count(recordsSince(logStart),
                                      "WARNING Connection link refused, not started by the user: ") > 0);
        };
        // A row that does not settle is reported and the table goes on.
        EXPECT_TRUE(waitFor(settled, 60000)) << viewOf(*window).url().toString().toStdString();
        // Time for a late reconnect page.
        waitFor([&] { return !settled(); }, 1500);
        const auto records = recordsSince(logStart);
        EXPECT_EQ(left, reconnects);
        // The reconnect page's wait ends with an error record.
        EXPECT_EQ(count(records, "ERROR ") > 0, reconnects);
        EXPECT_EQ(windows.count(), row.connections);
        EXPECT_EQ(transports(), size_t(row.connections));
    }
}

// The view's return the broker fails, unlike one the page cuts short, is a failed portal: the reconnect page,
// and after its wait the portal again, however the start URL is written (the engine spells its query
// otherwise, and loads it without its default port), whatever the page writes to its console,
// and after a server redirect of the return. A return the page cut short stands for that return only: a
// load that fails afterwards is a failed portal too.
TEST_F(BrowserActivation, aFailedReturnBringsTheReconnectPageThenThePortal) {
    using namespace activationpages;
    const nlohmann::json portal = page(element("div", onclick(go(link_))));
    const nlohmann::json failed = {{"status", 500}, {"body", ""}};
    // The engine asks once more on a new connection for a reply that a connection it used again dropped.
    const nlohmann::json dropped = {{"drop", true}};
    Row cutShort{
        "a load failing after the answer cut the return short",
        {{"GET /portal",
          page(element("button",
                       onclick(go(link_) + later("if (confirm('Another page?')) " + go("/next"), 1000))))},
         {"GET /next", page("", later(go("/gone"), 300))},
         {"GET /gone", {{"drop", true}}}},
        Press::Click,
        1,
        1000,
        Answer::Ok,
        300};
    cutShort.afterHandBack = true;
    // Writes what the view's own script tells of a document leaving, every 300 ms from the press on.
    const nlohmann::json forging =
        page(element("div", onclick(go(link_) + "setInterval(function() {"
                                                " console.debug('kelvamoor: document leaving'); }, 300);")));
    nlohmann::json slowFailure = failed;
    slowFailure["delay"] = 3;
    const auto clicked = [](std::string name, nlohmann::json routes) {
        return Row{std::move(name), std::move(routes), Press::Click, 1, 1000};
    };
    // `start`: what follows the broker's address in the start URL, and `served`, the path the engine loads
    // for it, where the row's "GET /portal" replies; on80: the portal at port 80 of an address of its own,
    // written out in the start URL.
    struct FailedRow {
        Row row;
        std::string start = "/portal";
        std::string served = "/portal";
        bool on80 = false;
    };
    const auto failedTwice = [&](const std::string& how) {
        return clicked("the broker fails the return twice, " + how,
                       {{"GET /portal", {portal, failed, failed, portal}}});
    };
    const std::vector<FailedRow> rows = {
        {clicked("the broker drops the return", {{"GET /portal", {portal, dropped, dropped, portal}}})},
        {failedTwice("its query spelled otherwise by the engine"), "/portal?x='1'&y=a b&z=\u00e9"},
        {failedTwice("the start URL with its default port written out"), "/portal", "/portal", true},
        {failedTwice("the start URL without a path"), "", "/"},
        {failedTwice("the start URL without a path, with a query"), "?x=1", "/"},
        {failedTwice("the start URL with dot segments"), "/a/./b/../portal", "/a/portal"},
        {clicked("the broker redirects the return, then fails it",
                 {{"GET /portal", {portal, {{"redirect", "/moved"}}, portal}}, {"GET /moved", failed}})},
        {clicked("the page writes the view's leaving text while the broker fails the return",
                 {{"GET /portal", {forging, slowFailure, forging}}})},
        {cutShort},
        {clicked("a load failing after a return that brought the portal",
                 {{"GET /portal", {portal, leavesFor("/gone"), portal}}, {"GET /gone", failed}})},
    };
    for (auto [row, start, served, on80] : kvmr::test::rowsOfThisPart(rows)) {
        SCOPED_TRACE(row.name);
        if (served != "/portal") {
            row.routes["GET " + served] = row.routes["GET /portal"];
            row.routes.erase("GET /portal");
        }
        if (on80 && ::geteuid() != 0) {
            ADD_FAILURE() << "port 80 needs root, as CI has";
            continue;
        }
        serve(row.routes);
        // An address of this process's own, so that no other suite's port 80 stands in the way.
        std::optional<kvmr::test::TestBroker> eighty;
        if (on80) {
            kvmr::test::TestBroker::Options options;
            options.address =
                "127.80." + std::to_string(::getpid() / 256 % 256) + "." + std::to_string(::getpid() % 256);
            options.port = 80;
            eighty.emplace(options);
            eighty->setRoutes(row.routes);
        }
        WindowsSeen windows;
        const DialogAnswer answer(row);
        auto window = open((on80 ? eighty->url() : broker_.url()) + start);
        ASSERT_TRUE(waitFor([&] { return ready(*window); }, 60000));
        press(*window, row.press);
        EXPECT_TRUE(waitFor([&] { return reconnectPageShown(*window); }, 60000));
        EXPECT_TRUE(waitFor(
            [&] {
                return viewOf(*window).url().path().toStdString() == served &&
                       viewOf(*window).title() == "Portal" && statusOf(*window) == "CONNECTION" &&
                       !window->loadTimeout->isActive();
            },
            60000))
            << viewOf(*window).url().toString().toStdString();
        EXPECT_TRUE(answer.done());
        EXPECT_EQ(windows.count(), 1);
        EXPECT_EQ(transports(), 1u);
    }
}

// A press made while the window ran (on a corner of the view it leaves free) was meant for it, and is gone
// once it has handed back. That press also opened the page's dialog, which holds the view's return; closed
// unanswered after the hand-back, the page brings the link again: refused, and the portal stays.
TEST_F(BrowserActivation, aPressMadeWhileTheWindowRanIsGoneWhenItHandsBack) {
    using namespace activationpages;
    serve({{"GET /portal",
            page(element("div", onclick("if (window.followed) alert('Connecting'); window.followed = true; " +
                                        go(link_))))}});
    WindowsSeen windows;
    Row unanswered{"", {}, Press::Click, 1, 0, Answer::Never};
    unanswered.afterHandBack = true;
    const DialogAnswer answer(unanswered);
    auto window = open(broker_.url() + "/portal");
    ASSERT_TRUE(waitFor([&] { return ready(*window); }, 60000));
    const size_t logStart = kvmr::test::readLog().size();
    press(*window, Press::Click);
    // While the window runs (its version reply is held 2 s).
    ASSERT_TRUE(waitFor([&] { return !requestsTo(broker_, "/rest/client").empty(); }, 30000));
    XInput().click(viewOf(*window).mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitFor([&] { return answer.done(); }, 30000));
    ASSERT_TRUE(triedOnce(windows, 1, logStart));
    EXPECT_TRUE(waitFor(noConnectionWindowLeft, 60000));
    EXPECT_EQ(windows.count(), 1);
    EXPECT_EQ(transports(), 1u);
    // Where the view then stands is not held here: the page navigates the moment its dialog closes, which on
    // a busy machine may come just after the engine took up the return's redirect.
}

// Nothing but the user's press on the page or on its own dialog starts a connection: a link let through that
// the engine then blocks (the page's policy refuses to send a form there) has used the press up, so the same
// page's script bringing it again starts nothing, and is forgotten with the document, so the next page's
// picture of it starts nothing; a press on another window over the page's dialog answers nothing.
TEST_F(BrowserActivation, onlyAPressOnThePageOrItsDialogConnects) {
    using namespace activationpages;
    nlohmann::json policed =
        page("<form method=\"post\" action=\"/hop\">" +
             element("button", "type=\"submit\" " + onclick(later(go("/next"), 500))) + "</form>");
    policed["headers"] = {{"Content-Security-Policy", "form-action 'self'"}};
    // The same, and the page's script brings the link again itself.
    nlohmann::json policedTwice =
        page("<form method=\"post\" action=\"/hop\">" +
             element("button", "type=\"submit\" " + onclick(later(go(link_), 500))) + "</form>");
    policedTwice["headers"] = policed["headers"];
    const std::vector<Row> rows = {
        {"form answered 302 to the link, which the page's policy blocks; then its next page's picture of it",
         {{"GET /portal", policed},
          {"POST /hop", {{"redirect", link_}}},
          {"GET /next", page("", later("new Image().src = '" + link_ + "';", 300))}},
         Press::Click,
         0,
         1000},
        {"form answered 302 to the link, which the page's policy blocks; then the page's script to the link",
         {{"GET /portal", policedTwice}, {"POST /hop", {{"redirect", link_}}}},
         Press::Click,
         0,
         1000},
        {"alert by itself, a box of the program's own over it pressed, then closed unanswered",
         {{"GET /portal", page("", byItself("alert('Connect'); " + go(link_)))}},
         Press::Nothing,
         0,
         1000,
         Answer::OtherWindow,
         300},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> records;
        EXPECT_EQ(run(row, records), row.connections);
    }
}

// The view's own load is never the user's, though it starts on a document just pressed, or the user presses
// while it runs: its server's redirect to the link is refused. Only the view's own script tells it of a new
// document, in words the page cannot forge: a page that writes them, or a text ending in them, to its console
// gives the load to nobody.
TEST_F(BrowserActivation, theViewsOwnLoadNeverUsesAPress) {
    const struct {
        std::string name;
        bool forged; // the press comes during the load, after the page's words
    } cases[] = {{"the press before the load", false},
                 {"the page writes the view's report of a new document, then the press", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json hop = {{"redirect", link_}};
        if (c.forged) hop["delay"] = 3;
        serve({{"GET /portal", activationpages::page(activationpages::element(
                                   "div", activationpages::onclick("document.title = 'Pressed';")))},
               {"GET /hop", hop}});
        WindowsSeen windows;
        auto window = open(broker_.url() + "/portal");
        ASSERT_TRUE(waitFor([&] { return ready(*window); }, 60000));
        const size_t logStart = kvmr::test::readLog().size();
        if (!c.forged) {
            press(*window, activationpages::Press::Click);
            ASSERT_TRUE(waitFor([&] { return viewOf(*window).title() == "Pressed"; }, 30000));
        }
        viewOf(*window).setUrl(QUrl(QString::fromStdString(broker_.url() + "/hop")));
        if (c.forged) {
            ASSERT_TRUE(waitFor([&] { return !requestsTo(broker_, "/hop").empty(); }, 30000));
            // The view's own report, with the mark the page never sees, read where the view keeps it.
            const QString source = viewOf(*window).page()->scripts().findScript("document").sourceCode();
            const QString report = source.section('\'', 1, 1);
            ASSERT_TRUE(report.endsWith(": document created"));
            viewOf(*window).page()->runJavaScript("console.debug('kelvamoor: document created');"
                                                  "console.debug('Seen: " +
                                                  report + "'); console.debug('Written');");
            ASSERT_TRUE(
                waitFor([&] { return count(recordsSince(logStart), "DEBUG js: Written ") > 0; }, 30000));
            press(*window, activationpages::Press::Click);
            ASSERT_TRUE(waitFor([&] { return viewOf(*window).title() == "Pressed"; }, 30000));
        }
        ASSERT_TRUE(triedOnce(windows, 0, logStart));
        EXPECT_TRUE(waitFor(noConnectionWindowLeft, 60000));
        EXPECT_EQ(windows.count(), 0);
        EXPECT_EQ(transports(), 0u);
    }
}

// A history step onto the connecting page, after a hand-over, starts the cycle over instead of leaving the
// view on a local page without its state and timer.
TEST_F(BrowserPortal, historyNeverStrandsTheViewOnALocalPage) {
    approveBroker();
    auto window = openPortal();
    followLink(*window);
    ASSERT_TRUE(waitFor([&] { return portalShown(*window); }, 30000));
    const size_t logStart = kvmr::test::readLog().size();
    QWebEngineHistory* history = viewOf(*window).history();
    ASSERT_GE(history->count(), 2);
    history->goToItem(history->itemAt(0)); // the connecting page
    ASSERT_TRUE(waitFor(
        [&] {
            return viewOf(*window).url().scheme() == "page" ||
                   count(recordsSince(logStart), "DEBUG goConnect ") > 0;
        },
        30000));
    EXPECT_TRUE(waitFor([&] { return portalShown(*window); }, 30000))
        << viewOf(*window).url().toString().toStdString();
}

// The context menu holds editing entries only: no history step, reload, saving or page source.
TEST_F(BrowserPortal, contextMenuOffersNoNavigation) {
    auto window = openPortal();
    QWebEngineView& view = viewOf(*window);
    QWidget* surface = view.focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(view.width() / 2, view.height() / 2));
    ASSERT_TRUE(waitFor([&] { return view.page()->contextMenuData().isValid(); }, 30000));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu || !menu->isVisible()) continue;
        for (QAction* action : menu->actions())
            for (QWebEnginePage::WebAction refused :
                 {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                  QWebEnginePage::SavePage, QWebEnginePage::ViewSource})
                EXPECT_NE(action, view.page()->action(refused)) << action->text().toStdString();
        menu->close();
    }
}

TEST_F(BrowserPortal, portalQueryValuesNeverReachTheLog) {
    const size_t logStart = kvmr::test::readLog().size();
    auto window = openPortal("?user=u&password=" + kvmr::test::secrets::PASSWORD);
    const auto records = recordsSince(logStart);
    EXPECT_GT(count(records, "DEBUG _loadFinished: url: "), 0u);
    for (const std::string& record : records)
        EXPECT_EQ(record.find(kvmr::test::secrets::PASSWORD), std::string::npos) << record;
}

// A portal that navigates to a connection link by itself, in any of the ways a page can, starts nothing: the
// engine reports these navigations with the types of the user's own.
TEST(BrowserUserInput, pageNavigationsWithoutInputStartNoConnection) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    const nlohmann::json html = {{"content_type", "text/html"}};
    const auto page = [&](const std::string& body) {
        nlohmann::json reply = html;
        reply["body"] = "<html><head><title>Portal</title></head><body>" + body + "</body></html>";
        return reply;
    };
    struct Case {
        std::string name;
        nlohmann::json portal, frame;
    } cases[] = {
        {"meta refresh", page("<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">"), {}},
        {"location",
         page("<script>setTimeout(function() { location.href = '" + link + "'; }, 100);</script>"),
         {}},
        {"form submit",
         page("<form id=\"f\" method=\"post\" action=\"" + link +
              "\"></form><script>document.getElementById('f').submit();</script>"),
         {}},
        {"link click",
         page("<a id=\"go\" href=\"" + link +
              "\">Desktop</a><script>document.getElementById('go').click();</script>"),
         {}},
        {"top from a frame", page("<iframe src=\"/frame\"></iframe>"),
         page("<script>top.location = '" + link + "';</script>")},
        {"redirect", {{"redirect", link}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPortalStartsNothing(
            broker, {{"GET /portal", c.portal}, {"GET /frame", c.frame.is_null() ? page("") : c.frame}});
    }
    QSettings().remove("endpoints");
}

// A page that retries a refused link without pause writes one record and then a count now and then, not one
// record per try; the count is written when the view goes.
TEST(BrowserUserInput, aRetryingPageWritesAHandfulOfRecords) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    broker.setRoutes(
        {{"GET /portal",
          {{"content_type", "text/html"},
           {"body", "<html><head><title>Portal</title></head><body><script>setInterval(function() {"
                    " location.href = '" +
                        link + "'; }, 0);</script></body></html>"}}}});
    const size_t logStart = kvmr::test::readLog().size();
    {
        client::Options args;
        args.url = broker.url() + "/portal";
        MainWindow window(args, chosenView());
        ASSERT_TRUE(waitFor(
            [&] { return count(recordsSince(logStart), "WARNING Connection link refused, ") >= 1; }, 30000));
        waitFor([] { return false; }, 5000);
    }
    const auto records = recordsSince(logStart);
    const std::string refused = "WARNING Connection link refused, not started by the user: ";
    EXPECT_LE(count(records, refused), 4u);
    EXPECT_EQ(count(records, refused + client::redact::url(link) + " (repeated "),
              count(records, refused) - 1);
    EXPECT_GE(count(records, refused + client::redact::url(link) + " (repeated "), 1u);
    EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
}

// The page's console messages are the log's, at debug level, every URL in them masked.
TEST(BrowserUserInput, consoleMessagesGoToTheLogMasked) {
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/" +
                             kvmr::test::secrets::TICKET + "/" + kvmr::test::secrets::SCRAMBLER;
    broker.setRoutes(
        {{"GET /portal",
          {{"content_type", "text/html"},
           {"body", "<html><head><title>Portal</title></head><body><script>console.log('cannot load " + link +
                        ".');</script></body></html>"}}}});
    // The engine's own way out for them is Qt's message handler, which writes to standard error.
    static std::vector<std::string> messages;
    messages.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            messages.push_back(text.toStdString());
        });
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = broker.url() + "/portal";
    MainWindow window(args, chosenView());
    const bool logged =
        waitFor([&] { return count(recordsSince(logStart), "DEBUG js: cannot load ") == 1; }, 30000);
    qInstallMessageHandler(before);
    ASSERT_TRUE(logged);
    for (const std::string& message : messages)
        EXPECT_EQ(message.find("cannot load"), std::string::npos) << message;
    for (const std::string& record : recordsSince(logStart))
        if (record.rfind("DEBUG js: ", 0) == 0) {
            EXPECT_EQ(record.find(kvmr::test::secrets::TICKET), std::string::npos) << record;
            EXPECT_NE(record.find("daas://127.0.0.1:"), std::string::npos) << record;
        }
}

// A portal that cannot be reached, or whose certificate is not trusted, brings the reconnect page; after its
// wait the view tries the portal again, without end.
TEST(BrowserCycle, failedPortalBringsTheReconnectPageAndTriesAgain) {
    kvmr::test::TestBroker broker({/*tls=*/true});
    struct Case {
        std::string url, warning;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", ""},
        {broker.tlsUrl() + "/portal", "WARNING SSL certificate error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const size_t logStart = kvmr::test::readLog().size();
        client::Options args;
        args.url = c.url;
        MainWindow window(args, chosenView());
        ASSERT_TRUE(window.viewStarted());
        ASSERT_TRUE(waitFor([&] { return reconnectPageShown(window); }, 60000));
        EXPECT_EQ(statusOf(window), "RECONNECT");
        EXPECT_TRUE(window.loadTimeout->isActive());
        if (!c.warning.empty()) {
            EXPECT_GE(count(recordsSince(logStart), c.warning), 1u);
        }

        // The wait ends, the connecting page and the portal are tried again and fail again.
        ASSERT_TRUE(waitFor([&] { return count(recordsSince(logStart), "DEBUG goConnect ") >= 2; }, 20000));
        EXPECT_EQ(
            count(recordsSince(logStart),
                  "ERROR Timeout load page: " + client::redact::url("page:reconnect") + " status: RECONNECT"),
            1u);
        EXPECT_TRUE(waitFor([&] { return statusOf(window) == "RECONNECT"; }, 60000));
        EXPECT_EQ(window.start_url, QString::fromStdString(c.url));
    }
}

// Runs only where the load time-out is made short (KVMR_TIMEOUT), as its own ctest entry.
TEST(BrowserTimeout, portalThatNeverAnswersIsReplacedByTheReconnectPage) {
    const long long timeout = client::config().VDI_HOST_TIMEOUT;
    if (timeout > 10) GTEST_SKIP() << "needs a short load time-out";
    kvmr::test::TestBroker broker;
    broker.setRoutes({{"GET /slow", {{"hang", true}}}});
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = broker.url() + "/slow";
    MainWindow window(args, chosenView());
    ASSERT_TRUE(waitFor([&] { return statusOf(window) == "CONNECTION"; }, 60000));
    EXPECT_EQ(window.loadTimeout->interval(), timeout * 1000);
    ASSERT_TRUE(waitFor([&] { return statusOf(window) == "RECONNECT"; }, int(timeout + 10) * 1000));
    EXPECT_EQ(count(recordsSince(logStart),
                    "ERROR Timeout load page: " + client::redact::url(*args.url) + " status: CONNECTION"),
              1u);
    EXPECT_TRUE(waitFor([&] { return reconnectPageShown(window); }, 10000));
    EXPECT_TRUE(window.loadTimeout->isActive());
}

TEST(BrowserEntry, wrongUrlShowsTheCriticalBoxAndEndsWithOne) {
    struct Case {
        std::optional<std::string> url;
        std::string message;
    } cases[] = {
        {std::nullopt, "URL not set"},
        {"", "URL not set"},
        {"daas://127.0.0.1:1/t/s", "Unknown URL scheme: daas"},
        {"example.com", "Wrong URL: example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const size_t logStart = kvmr::test::readLog().size();
        client::BoxSeam seam;
        client::Options args;
        args.url = c.url;
        client::application::Startup startup{qobject_cast<QApplication*>(QCoreApplication::instance())};
        EXPECT_EQ(client::browser::main(args, startup), 1);
        ASSERT_EQ(seam.seen().size(), 1u);
        EXPECT_EQ(seam.seen()[0].title, "Critical");
        EXPECT_EQ(seam.seen()[0].kind, client::BoxKind::Critical);
        EXPECT_EQ(seam.seen()[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(seam.seen()[0].text.toStdString(), c.message);
        const auto records = recordsSince(logStart);
        const auto at = std::find(records.begin(), records.end(), "ERROR " + c.message);
        ASSERT_NE(at, records.end());
        ASSERT_NE(at + 1, records.end());
        EXPECT_EQ(*(at + 1), "ERROR Got an exception executing client:");
    }
}

// As root the engine will not run with its sandbox: the user is told why and how to start, in the box.
TEST(BrowserEntry, rootWithTheSandboxIsToldInTheCriticalBox) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root, as CI does";
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    client::BoxSeam seam;
    client::Options args;
    args.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    client::application::Startup startup{qobject_cast<QApplication*>(QCoreApplication::instance())};
    const int status = client::browser::main(args, startup);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", disabled);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(seam.seen().size(), 1u);
    EXPECT_EQ(seam.seen()[0].title, "Critical");
    EXPECT_TRUE(seam.seen()[0].text.contains("--no-sandbox")) << seam.seen()[0].text.toStdString();
    EXPECT_FALSE(QCoreApplication::arguments().contains("--no-sandbox")); // never added by the program
}

// The same guard as desktop mode, in its default place: another instance holding it ends this one with 0.
TEST(BrowserEntry, anotherInstanceEndsWithZero) {
    kvmr::test::LockHolder holder(client::config().TEMP + "/Kelvamoor_Client.lock");
    ASSERT_TRUE(holder.locked());
    kvmr::test::TempDir dir("kvmr-browser-lock");
    client::BoxSeam seam;
    client::Options args;
    args.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    args.lockfile = (dir.path / "ignored.lock").string();
    client::application::Startup startup{qobject_cast<QApplication*>(QCoreApplication::instance())};
    EXPECT_EQ(client::browser::main(args, startup), 0);
    ASSERT_EQ(seam.seen().size(), 1u);
    EXPECT_EQ(seam.seen()[0].title, "Information");
    EXPECT_EQ(seam.seen()[0].text, "Another instance of this program is already running");
    EXPECT_FALSE(std::filesystem::exists(*args.lockfile));
}

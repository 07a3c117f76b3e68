// Connecting from a card: the broker enables the desktop for a transport, the connection window runs the
// script the broker serves, and the list stays usable (and reloads) while the window is open.

#include "client/app/boxseam.h"
#include "listsupport.h"
#include "support/tempdir.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

using namespace listtest;

namespace {

// Adds to the list fixture a broker that can enable a desktop and serve a connection script, plus
// ways to see which enable requests it received.
class ConnectTest : public ListTest {
  protected:
    // The broker enables every desktop with ticket tk1 and scrambler sc1 and serves `script` for them.
    json scenario(const json& services, const std::string& script) {
        json r = routes(services);
        // The wildcard answers an enable request for any service and transport path with the same
        // ticket and scrambler.
        r["GET /rest/kelvamoor/enable/*"] = reply({{"result", {{"ticket", "tk1"}, {"scrambler", "sc1"}}}});
        r["GET /rest/client"] = conntest::versionReply("2.2.0");
        // This path is built from the enable answer's ticket and scrambler, so the script is
        // served only to a client that used that answer.
        r["GET /rest/client/tk1/sc1"] = reply({{"result", conntest::transportForm(script)}});
        return r;
    }
    std::string reportLine() const {
        // Builds a Python line that appends "ran\n" to the report file; json's dump quotes and
        // escapes the path as a string literal. Each run adds one line, so the exact comparisons
        // with "ran\n" also catch a second run.
        return "open(" + json(report.string()).dump() + ", 'a').write('ran\\n')\n";
    }
    // Returns, in the order the broker received them, the paths of all requests starting with the
    // enable prefix; rfind with position 0 serves as a starts-with test.
    std::vector<std::string> enabled() const {
        std::vector<std::string> paths;
        for (const json& r : broker->requests())
            if (r["path"].get<std::string>().rfind("/rest/kelvamoor/enable/", 0) == 0)
                paths.push_back(r["path"]);
        return paths;
    }

    kvmr::test::TempDir dir{"kvmr-list-connect"};
    // Nothing creates this file except the served script, so it exists only after a script has
    // run.
    std::filesystem::path report = dir.path / "report.txt";
};

} // namespace

TEST_F(ConnectTest, DoubleClickUsesTheFirstTransportAndRunsTheServedScript) {
    open();
    broker->setRoutes(scenario(json::array({service("p1", "desk")}), reportLine()));
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return list->count() == 1; }));
    // Double-clicking picks the first transport of the record, which service() sets to t1.
    Q_EMIT list->itemDoubleClicked(list->item(0));
    ASSERT_TRUE(waitFor([&] { return kvmr::test::readFile(report) == "ran\n"; }));
    // The count falls back to 0 only once the connection window has finished.
    ASSERT_TRUE(waitFor([&] { return controller->connectionsInUse() == 0; }));
    EXPECT_EQ(enabled(), (std::vector<std::string>{"/rest/kelvamoor/enable/p1/t1"}));
    // The log names the broker, never the ticket or the scrambler.
    const std::string base = "http://127.0.0.1:" + std::to_string(broker->port());
    EXPECT_TRUE(LogCapture::instance().mentions("Connect to application " + base));
    // Every INFO message is searched for the scrambler, not only the line about connecting.
    for (const std::string& line : LogCapture::instance().messages(client::log::INFO))
        EXPECT_EQ(line.find("sc1"), std::string::npos) << line;
}

TEST_F(ConnectTest, TheTransportMenuConnectsOverTheChosenTransport) {
    open();
    broker->setRoutes(scenario(json::array({service("p1", "desk")}), reportLine()));
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return list->count() == 1; }));
    // The last button on the card carries the transports menu; service() gives two transports, so
    // index 1 is the second one, t2.
    QMenu* menu = card(0)->buttons.last()->menu();
    ASSERT_EQ(menu->actions().size(), 2);
    menu->actions()[1]->trigger();
    ASSERT_TRUE(waitFor([&] { return kvmr::test::readFile(report) == "ran\n"; }));
    ASSERT_TRUE(waitFor([&] { return controller->connectionsInUse() == 0; }));
    EXPECT_EQ(enabled(), (std::vector<std::string>{"/rest/kelvamoor/enable/p1/t2"}));
}

TEST_F(ConnectTest, WithoutTransportsOnlyAWarningIsShown) {
    open();
    broker->setRoutes(
        scenario(json::array({service("p1", "desk", "", {{"transports", json::array()}})}), ""));
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return list->count() == 1; }));
    // The seam records the message boxes raised while it exists; seen() lists them with their
    // kind, title and text.
    client::BoxSeam seam;
    Q_EMIT list->itemDoubleClicked(list->item(0));
    // The size is checked right after the emit, without waiting, so the warning must be raised
    // synchronously.
    ASSERT_EQ(seam.seen().size(), 1u);
    EXPECT_EQ(seam.seen()[0].kind, client::BoxKind::Warning);
    EXPECT_EQ(seam.seen()[0].text, "Transport for connection is not set");
    // A predicate that never holds just runs the event loop for 300 ms, so any late enable request
    // has time to reach the broker before the check.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(enabled().empty());
    EXPECT_EQ(controller->connectionsInUse(), 0);
}

TEST_F(ConnectTest, AFailedEnableIsShownAndOpensNoWindow) {
    open();
    json r = scenario(json::array({service("p1", "desk")}), reportLine());
    // Replaces the enable route, so the broker's error text is what the box must show.
    r["GET /rest/kelvamoor/enable/*"] = reply({{"error", "Service not ready"}});
    broker->setRoutes(r);
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return list->count() == 1; }));
    client::BoxSeam seam;
    Q_EMIT list->itemDoubleClicked(list->item(0));
    ASSERT_TRUE(waitFor([&] { return !seam.seen().empty(); }));
    EXPECT_EQ(seam.seen()[0].text, "Service not ready");
    EXPECT_EQ(controller->connectionsInUse(), 0);
    // The report file was never written, so no script ran.
    EXPECT_FALSE(std::filesystem::exists(report));
}

TEST_F(ConnectTest, OfTwoAutorunDesktopsOnlyTheFirstStarts) {
    open();
    broker->setRoutes(scenario(json::array({service("p1", "first", "", {{"autorun", true}}),
                                            service("p2", "second", "", {{"autorun", true}})}),
                               reportLine()));
    controller->update(profile());
    // The longer waits allow for the autorun starting on its own after the first build.
    ASSERT_TRUE(waitFor([&] { return kvmr::test::readFile(report) == "ran\n"; }, 30000));
    ASSERT_TRUE(waitFor([&] { return controller->connectionsInUse() == 0; }, 30000));
    // Only p1, the first autorun record, was enabled, over its first transport.
    EXPECT_EQ(enabled(), (std::vector<std::string>{"/rest/kelvamoor/enable/p1/t1"}));
}

TEST_F(ConnectTest, AReloadWhileTheWindowIsOpenKeepsItAndStartsNoSecondAutorun) {
    open();
    // The script's registered task keeps the window open for a while after the script has returned.
    const std::string script = "import threading, time\n" + reportLine() +
                               "t = threading.Thread(target=time.sleep, args=(2,))\n"
                               "t.start()\n"
                               "otools.addTaskToWait(t)\n";
    // The second answer repeats the first and adds p3, so a rebuild shows three cards; the autorun
    // record p1 is still present in it.
    const json first =
        json::array({service("p1", "auto", "G", {{"autorun", true}}), service("p2", "other", "G")});
    json second = first;
    second.push_back(service("p3", "third", "G"));
    // Given a list of replies, routes() serves them in turn: the first GET /rest/connection gets
    // `first` and the reload gets `second`.
    broker->setRoutes(
        scenario(json::array({reply({{"result", first}}), reply({{"result", second}})}), script));

    // What happens while the window is open is watched from a timer.
    int inUseWhileOpen = -1, rebuiltWhileOpen = 0;
    bool reloaded = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Until the script has written the report, the window is not yet open and the probe does
        // nothing.
        if (kvmr::test::readFile(report) != "ran\n") return;
        // On the first tick with the window open, the probe records the connection count and fires
        // the reload timer's timeout a single time.
        if (!reloaded) {
            inUseWhileOpen = controller->connectionsInUse();
            reloaded = true;
            QMetaObject::invokeMethod(controller->servicesGroup->timer,
                                      "timeout"); // a periodic reload comes due
        } else if (list->count() == 3 && controller->connectionsInUse() == 1) {
            ++rebuiltWhileOpen;
        }
    });
    probe.start(20);
    controller->update(profile()); // the first build starts the autorun desktop by itself
    ASSERT_TRUE(
        waitFor([&] { return reloaded && list->count() == 3 && controller->connectionsInUse() == 0; }, 30000))
        << reloaded << " " << list->count() << " " << controller->connectionsInUse() << " " << inUseWhileOpen;
    // The connection was counted as in use while the probe ran.
    EXPECT_EQ(inUseWhileOpen, 1);
    EXPECT_GT(rebuiltWhileOpen, 0);
    // One connection only: the rebuilt list's autorun waited for the running one.
    EXPECT_EQ(enabled(), (std::vector<std::string>{"/rest/kelvamoor/enable/p1/t1"}));
    // A single "ran" line shows that the script ran exactly once.
    EXPECT_EQ(kvmr::test::readFile(report), "ran\n");
}

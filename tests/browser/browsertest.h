#pragma once
// Shared by the web-view suites: waiting on the event loop, log records and broker requests, a closed port,
// whether a connection window is still open, and what a refused connection link leaves.

#include "client/app/boxseam.h"
#include "client/browser/mainwindow.h"
#include "client/browser/viewchoice.h"
#include "client/connection/connection.h"
#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/logrecords.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace browsertest {

// Runs the event loop until `done` answers true (true) or `limitMs` passes (false).
inline bool waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline size_t count(const std::vector<std::string>& records, const std::string& prefix) {
    return std::count_if(records.begin(), records.end(),
                         [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
}

inline std::vector<nlohmann::json> requestsTo(const kvmr::test::TestBroker& broker, const std::string& path) {
    std::vector<nlohmann::json> found;
    for (const auto& r : broker.requests())
        if (r["path"] == path) found.push_back(r);
    return found;
}

// A closed port on loopback: bound once, then released.
inline int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline bool noConnectionWindowLeft() {
    const auto windows = QApplication::topLevelWidgets();
    return std::none_of(windows.begin(), windows.end(),
                        [](QWidget* w) { return qobject_cast<client::KelvamoorConnection*>(w) != nullptr; });
}

// The connection windows shown, each counted once.
class WindowsSeen : public QObject {
  public:
    WindowsSeen() { qApp->installEventFilter(this); }
    int count() const { return seen_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<client::KelvamoorConnection*>(watched) &&
            !watched->property("kvmrSeen").toBool()) {
            watched->setProperty("kvmrSeen", true);
            ++seen_;
        }
        return false;
    }

  private:
    int seen_ = 0;
};

// Opens the main window on the portal "/portal" of `routes`, beside which `broker` would run the connection
// "tk1/sc1" (approved), and expects the portal's own navigation to it refused and nothing started: no request
// for the connection, no box, the link masked in every record.
inline void expectPortalStartsNothing(kvmr::test::TestBroker& broker, nlohmann::json routes) {
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + std::to_string(broker.port())),
                         true);
    routes["GET /rest/client"] = conntest::versionReply("2.2.0");
    routes["GET /rest/client/tk1/sc1"] = conntest::reply({{"result", conntest::transportForm("")}});
    broker.setRoutes(routes);
    broker.clearRequests();
    client::BoxSeam seam; // a connection that should not have started ends at its first box
    const size_t logStart = kvmr::test::readLog().size();
    client::Options args;
    args.url = broker.url() + "/portal";
    client::browser::MainWindow window(args, client::browser::chosenView());
    ASSERT_TRUE(waitFor(
        [&] { return count(kvmr::test::recordsSince(logStart), "WARNING Connection link refused, ") >= 1; },
        30000));
    waitFor([] { return false; }, 2000);
    EXPECT_TRUE(requestsTo(broker, "/rest/client").empty());
    EXPECT_TRUE(seam.seen().empty());
    for (const std::string& record : kvmr::test::recordsSince(logStart))
        EXPECT_EQ(record.find("sc1"), std::string::npos) << record;
}

} // namespace browsertest

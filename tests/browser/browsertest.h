#pragma once
// Shared by the web-view suites: waiting on the event loop, log records and broker requests, a closed port,
// and whether a connection window is still open.

#include "client/connection/connection.h"
#include "fixtures/broker/test_broker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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

} // namespace browsertest

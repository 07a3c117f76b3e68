// The desktop list against a loopback test broker with 1000 desktops in 50 job groups, every picture already
// in the cache:
//   - build: the cards made from the parsed answer (the GUI thread's share of a refresh);
//   - refresh: from the request to the list shown, the broker answering at once;
//   - switch: from choosing another job group to its cards shown;
//   - stall: the longest the GUI thread does not run its event loop during a refresh whose broker answers
//     after 2 s.
// Prints minimum, median and maximum in milliseconds.
//
//   build/bench/bench-desktop-list [runs]      (QT_QPA_PLATFORM=offscreen is set when unset)

#include "client/core/config.h"
#include "client/desktop/desktopclientlist.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/servicesfetch.h"
#include "client/desktop/servicesgroup.h"
#include "client/broker/kelvamoor.h"
#include "fixtures/broker/test_broker.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

using nlohmann::json;

namespace {

constexpr int kServices = 1000, kGroups = 50;

template <class P> bool waitFor(P done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void print(const char* what, std::vector<double> ms, double goal) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-8s min %8.2f  median %8.2f  max %8.2f ms   (goal <= %g ms)\n", what, ms.front(),
                ms[ms.size() / 2], ms.back(), goal);
}

json services() {
    json list = json::array();
    for (int i = 0; i < kServices; ++i) {
        list.push_back(
            {{"id", "p" + std::to_string(i)},
             {"name", "Desktop " + std::to_string(i)},
             {"comments", "A desktop of group " + std::to_string(i % kGroups)},
             {"img_url", "/images/pic" + std::to_string(i) + ".png"},
             {"group", {{"name", "Group " + std::to_string(i % kGroups)}}},
             {"help_url", ""},
             {"maintenance", i % 7 == 0},
             {"in_use", i % 5 == 0},
             {"transports", json::array({{{"id", "t1"}, {"name", "RDP"}}, {{"id", "t2"}, {"name", "SSH"}}})},
             {"show_transports", true}});
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char pattern[] = "/tmp/kvmr-bench-list-XXXXXX";
    const std::filesystem::path home = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    // Every picture in the cache already, as after a first visit.
    const std::filesystem::path cache = std::filesystem::path(client::config().CACHE_DIR) / "api";
    std::filesystem::create_directories(cache);
    for (int i = 0; i < kServices; ++i) {
        QImage picture(256, 256, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 7 % 360, 200, 200));
        picture.save(QString::fromStdString((cache / ("pic" + std::to_string(i) + ".png")).string()));
    }

    kvmr::test::TestBroker broker;
    const json answer = services();
    auto routes = [&](double delay) {
        json list = {{"json", {{"result", answer}}}};
        if (delay > 0) list["delay"] = delay;
        return json{{"POST /rest/auth/login", {{"json", {{"result", "ok"}, {"token", "T"}}}}},
                    {"GET /rest/connection", list}};
    };
    broker.setRoutes(routes(0));

    client::Options args;
    args.timeout = 30;
    client::desktop::MainWindow window(args, &app, [] { return false; });
    window.show();
    auto* list = window.findChild<client::desktop::DesktopClientList*>("DesktopClientList");
    auto profile = std::make_shared<client::store::Settings>();
    profile->url = broker.url();
    profile->login = "bench";
    profile->password = "pw";
    profile->auth = "a1";

    auto shownAfter = [&](auto start) {
        QElapsedTimer clock;
        bool shown = false;
        clock.start();
        start();
        // Connected after the list's own handler, so it runs once the cards are built.
        QObject::connect(list->conn_task(), &ui::tasks::QNetworkRequestDialog::success, list,
                         [&shown] { shown = true; });
        waitFor([&] { return shown; });
        return double(clock.nsecsElapsed()) / 1e6;
    };

    // First sign-in fills the combo.
    shownAfter([&] { list->update(profile); });

    client::kelvamoor::KELVAMOOR::Options options;
    options.url = broker.url();
    options.username = "bench";
    options.password = "pw";
    options.authDB = "a1";
    client::kelvamoor::KELVAMOOR api(options);
    const auto records = client::desktop::fetchServices(api, QSize(160, 160), QString("Group 0"));

    std::vector<double> build, refresh, change, stall;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        list->showConnections(records);
        build.push_back(double(clock.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();

        refresh.push_back(shownAfter([&] { list->servicesGroup->reload(false); }));

        QComboBox* combo = list->servicesGroup->services;
        const int next = (combo->currentIndex() + 1) % combo->count();
        change.push_back(shownAfter([&] {
            combo->setCurrentIndex(next);
            Q_EMIT combo->activated(next);
        }));
    }

    // The GUI thread's longest gap between two turns of its event loop while the broker takes 2 s.
    broker.setRoutes(routes(2.0));
    for (int run = 0; run < std::min(runs, 3); ++run) {
        QElapsedTimer gap;
        double longest = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        gap.start();
        tick.start();
        shownAfter([&] { list->servicesGroup->reload(true); });
        tick.stop();
        stall.push_back(longest);
    }

    std::printf("%d desktops in %d job groups, %zu cards shown\n", kServices, kGroups, size_t(list->count()));
    print("build", build, 300);
    print("refresh", refresh, 300);
    print("switch", change, 50);
    print("stall", stall, 50);
    std::filesystem::remove_all(home);
    return 0;
}

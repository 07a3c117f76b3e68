// The desktop list against a loopback test broker, in the cases users hit:
//   - flat:    1000 desktops without job groups, all in the list, pictures served in 30 ms each;
//   - grouped: 1000 desktops in 50 job groups, pictures served in 30 ms each;
//   - dead:    1000 desktops without job groups whose pictures never answer.
// For each it prints:
//   - shown:  from the broker's reply to the list shown with every card in view built (the GUI thread's
//             share), and from the request (the broker's answer on loopback included);
//   - switch: the same for choosing another job group (grouped only);
//   - stall:  the GUI thread's longest gap between two turns of its event loop while the list is built and
//             its pictures arrive, while the window is resized back and forth, and while the list is
//             scrolled from top to bottom.
// Figures in milliseconds; minimum, median and maximum over the runs.
//
//   build/bench/bench-desktop-list [runs] [--shot SECONDS]
// QT_QPA_PLATFORM=offscreen is set when unset. With --shot (and a display) the window stays up for SECONDS
// after the last resize of the flat case, then shows a desktop whose name holds markup for as long, and
// then the user menu open.

#include "client/broker/kelvamoor.h"
#include "client/core/config.h"
#include "client/desktop/desktopclientlist.h"
#include "client/desktop/desktoplistcontroller.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/servicesfetch.h"
#include "client/desktop/servicesgroup.h"
#include "client/desktop/usersettings.h"
#include "fixtures/broker/test_broker.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

using client::desktop::DesktopClientList;
using client::desktop::DesktopListController;
using nlohmann::json;

namespace {

constexpr int kServices = 1000;

void waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void print(const char* what, std::vector<double> ms, double goal) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::printf("  %-16s min %8.2f  median %8.2f  max %8.2f ms   (goal <= %g ms)%s\n", what, ms.front(),
                ms[ms.size() / 2], ms.back(), goal, ms[ms.size() / 2] <= goal ? "" : "   MISSED");
}

// The longest gap between two turns of the event loop while it lives.
class StallMeter {
  public:
    StallMeter() {
        tick_.setInterval(1);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, double(gap_.nsecsElapsed()) / 1e6);
            gap_.restart();
        });
        gap_.start();
        tick_.start();
    }
    double longest() const { return longest_; }

  private:
    QTimer tick_;
    QElapsedTimer gap_;
    double longest_ = 0;
};

json services(int groups, const std::string& name = "Desktop ") {
    json list = json::array();
    for (int i = 0; i < kServices; ++i) {
        json s = {
            {"id", "p" + std::to_string(i)},
            {"name", name + std::to_string(i)},
            {"comments", "A desktop"},
            {"img_url", "/images/pic" + std::to_string(i) + ".png"},
            {"maintenance", i % 7 == 0},
            {"in_use", i % 5 == 0},
            {"transports", json::array({{{"id", "t1"}, {"name", "RDP"}}, {{"id", "t2"}, {"name", "SSH"}}})}};
        if (groups > 0) s["group"] = {{"name", "Group " + std::to_string(i % groups)}};
        list.push_back(s);
    }
    return list;
}

// Whether every row in view has its card.
bool cardsInView(DesktopClientList* list) {
    const QRect view = list->viewport()->rect();
    for (int r = 0; r < list->count(); ++r)
        if (list->visualItemRect(list->item(r)).intersects(view) && !list->itemWidget(list->item(r)))
            return false;
    return true;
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
    int runs = 3, shot = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = std::atoi(argv[++i]);
        else
            runs = std::max(1, std::atoi(argv[i]));
    }

    QImage picture(256, 256, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }

    kvmr::test::TestBroker broker;
    auto routes = [&](const json& answer, const json& pictures) {
        return json{{"POST /rest/auth/login", {{"json", {{"result", "ok"}, {"token", "T"}}}}},
                    {"GET /rest/connection", {{"json", {{"result", answer}}}}},
                    {"GET /srvimg/*", pictures}};
    };
    const json slowPictures = {{"body_b64", png.toBase64().toStdString()}, {"delay", 0.03}};
    const json deadPictures = {{"hang", true}};

    client::Options args;
    args.timeout = 3;
    client::desktop::MainWindow window(args, &app, [] { return false; });
    window.resize(1280, 800);
    window.show();
    auto* list = window.findChild<DesktopClientList*>("DesktopClientList");
    auto* controller = window.findChild<DesktopListController*>();
    auto profile = std::make_shared<client::store::Settings>();
    profile->url = broker.url();
    profile->login = "bench";
    profile->password = "pw";
    profile->auth = "a1";

    // From `start` to the list shown with its cards in view.
    auto shownAfter = [&](const std::function<void()>& start) {
        bool shown = false;
        auto done =
            QObject::connect(controller, &DesktopListController::desktopsShown, [&shown] { shown = true; });
        QElapsedTimer clock;
        clock.start();
        start();
        waitFor([&] { return shown && cardsInView(list); });
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        QObject::disconnect(done);
        return ms;
    };

    struct Case {
        const char* name;
        int groups;
        json pictures;
    } cases[] = {{"flat", 0, slowPictures}, {"grouped", 50, slowPictures}, {"dead", 0, deadPictures}};

    // The window has been on screen before the broker answers: its first paint is not the list's.
    broker.setRoutes(routes(services(0), slowPictures));
    shownAfter([&] { controller->update(profile); });
    controller->profiles();
    waitFor([] { return false; }, 500);

    std::printf("%d desktops, each with a picture of its own\n", kServices);
    for (const Case& c : cases) {
        controller->profiles(); // signed out: the job-group choice of the case before is gone
        std::vector<double> shown, shownReply, change, changeReply, build, resize, scroll;
        broker.setRoutes(routes(services(c.groups), c.pictures));
        client::kelvamoor::KELVAMOOR::Options options;
        options.url = broker.url();
        options.username = "bench";
        options.password = "pw";
        options.authDB = "a1";
        client::kelvamoor::KELVAMOOR api(options);
        const std::vector<client::desktop::ServiceRecord> records = client::desktop::fetchServices(api);
        // The GUI thread's share: the parsed answer handed to the list, to its cards in view.
        auto fromReply = [&] {
            QElapsedTimer clock;
            clock.start();
            controller->showConnections(records);
            waitFor([&] { return cardsInView(list); });
            return double(clock.nsecsElapsed()) / 1e6;
        };
        for (int run = 0; run < runs; ++run) {
            // Every picture is fetched anew: the cache starts empty.
            std::error_code ignored; // a fetch of the run before may still be writing there
            std::filesystem::remove_all(client::config().CACHE_DIR, ignored);
            int settled = 0;
            auto count =
                QObject::connect(list, &DesktopClientList::pictureSettled, [&settled] { ++settled; });
            {
                StallMeter meter;
                shown.push_back(shownAfter([&] { controller->update(profile); }));
                // The pictures of the cards shown arrive meanwhile (those that never answer: for 2 s).
                waitFor([&] { return settled >= list->count(); }, c.pictures.contains("hang") ? 2000 : 30000);
                build.push_back(meter.longest());
            }
            QObject::disconnect(count);
            shownReply.push_back(fromReply());
            if (c.groups > 0) {
                QComboBox* combo = controller->servicesGroup->services;
                int next = (combo->currentIndex() + 1) % combo->count();
                change.push_back(shownAfter([&] {
                    combo->setCurrentIndex(next);
                    Q_EMIT combo->activated(next);
                }));
                next = (combo->currentIndex() + 1) % combo->count();
                combo->setCurrentIndex(next);
                changeReply.push_back(fromReply());
            }
            {
                StallMeter meter;
                for (int step = 0; step < 20; ++step) {
                    window.resize(step % 2 ? 1280 : 1600 - step * 10, step % 2 ? 800 : 1000 - step * 5);
                    waitFor([&] { return false; }, 30);
                }
                waitFor([&] { return cardsInView(list); });
                resize.push_back(meter.longest());
            }
            {
                StallMeter meter;
                QScrollBar* bar = list->verticalScrollBar();
                for (int value = bar->minimum(); value <= bar->maximum(); value += bar->singleStep() * 3) {
                    bar->setValue(value);
                    QCoreApplication::processEvents();
                }
                waitFor([&] { return cardsInView(list); });
                scroll.push_back(meter.longest());
                bar->setValue(0);
            }
        }
        std::printf("%s: %d job groups, %d rows, %d cards built\n", c.name, c.groups, list->count(),
                    list->builtCards());
        print("shown (reply)", shownReply, 300);
        print("shown (request)", shown, 300);
        print("switch (reply)", changeReply, 50);
        print("switch (request)", change, 50);
        print("stall build", build, 50);
        print("stall resize", resize, 50);
        print("stall scroll", scroll, 50);
        std::fflush(stdout);
        if (shot && !std::strcmp(c.name, "flat")) {
            window.resize(1500, 950);
            waitFor([] { return false; }, shot * 1000);
            broker.setRoutes(
                routes(json::array({{{"id", "m"},
                                     {"name", "<b>bold</b><img src=/etc/hostname>"},
                                     {"comments", "<a href='http://x/'>click</a>"},
                                     {"transports", json::array({{{"id", "t"}, {"name", "R&D"}}})}}}),
                       slowPictures));
            shownAfter([&] { controller->update(profile); });
            waitFor([] { return false; }, shot * 1000);
            controller->servicesGroup->user->showPopup(); // the user menu open
            waitFor([] { return false; }, shot * 1000);
            controller->servicesGroup->user->hidePopup();
            broker.setRoutes(routes(services(c.groups), c.pictures));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}

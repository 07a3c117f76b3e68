#pragma once
// Shared by the desktop-list suites: a main window with its list over the test broker, broker scenarios of
// desktops, and waiting on the event loop.

#include "client/app/tasklane.h"
#include "client/desktop/brokersgroup.h"
#include "client/desktop/desktopclientlist.h"
#include "client/desktop/desktoplistcontroller.h"
#include "client/desktop/listitem.h"
#include "client/desktop/listrow.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/servicesgroup.h"
#include "client/desktop/usersettings.h"
#include "client/core/log.h"
#include "client/store/settings.h"
#include "client/store/store.h"
#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/childrun.h"
#include "support/logcapture.h"
#include "support/png.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QThread>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace listtest {

using client::desktop::DesktopClientList;
using client::desktop::DesktopListController;
using client::desktop::ListItem;
using client::desktop::ListRow;
using client::desktop::MainWindow;
using client::desktop::Profile;
using nlohmann::json;

// Runs the event loop until `done` holds or `ms` have passed; answers `done()`.
template <class P> bool waitFor(P done, int ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

using kvmr::test::LogCapture;

// The side of heavyPicture().
inline constexpr int kHeavySide = 2400;

// Decoded whole, 22 MiB, within what one decode may take.
inline QByteArray heavyPicture() {
    return kvmr::test::blankPng(kHeavySide, kHeavySide, 4, 8, true);
}

// A 64×32 picture of one colour, as PNG.
inline QByteArray pngOf(Qt::GlobalColor colour) {
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(colour);
    return kvmr::test::pngBytes(picture);
}

inline json reply(const json& body, int status = 200) {
    return {{"status", status}, {"json", body}};
}

inline json service(const std::string& id, const std::string& name, const std::string& group = {},
                    json extra = json::object()) {
    json s = {
        {"id", id},
        {"name", name},
        {"comments", name + " comment"},
        {"maintenance", false},
        {"in_use", false},
        {"transports", json::array({{{"id", "t1"}, {"name", "RDP"}}, {{"id", "t2"}, {"name", "SSH"}}})}};
    if (!group.empty()) s["group"] = {{"name", group}};
    for (auto& [key, value] : extra.items())
        s[key] = value;
    return s;
}

// The variable that gives a child (kvmr::test::runChild) the port of its parent's broker.
inline constexpr const char* kBrokerPortVariable = "KVMR_LIST_BROKER_PORT";

// A main window over a fresh settings file, its list and one test broker for the whole suite. In a child the
// parent's broker serves, as the parent scripted it, so the child's figures are the client's alone.
class ListTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kvmr::test::inChild()) broker = new kvmr::test::TestBroker();
    }
    static void TearDownTestSuite() {
        delete broker;
        broker = nullptr;
    }

    void SetUp() override {
        if (broker) {
            broker->setRoutes(json::object());
            broker->clearRequests();
        }
        LogCapture::instance().clear();
        std::filesystem::remove(client::store::Store::defaultConfigFile());
        QSettings().setValue("endpoints/127.0.0.1:" + QString::number(brokerPort()), true);
    }

    static int brokerPort() {
        return broker ? broker->port() : qEnvironmentVariableIntValue(kBrokerPortVariable);
    }
    // What a child needs to use this suite's broker, for kvmr::test::runChild.
    static std::vector<std::string> brokerForChild() {
        return {std::string(kBrokerPortVariable) + "=" + std::to_string(broker->port())};
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // As the program's end does: no request task of the window runs on while the next case (or the
        // process's end) begins.
        ui::tasks::Lane::settle();
    }

    void open(bool tray = false, long long timeout = 5) {
        args = client::Options();
        args.timeout = timeout;
        window = std::make_unique<MainWindow>(args, qApp, [tray] { return tray; });
        list = window->findChild<DesktopClientList*>("DesktopClientList");
        ASSERT_NE(list, nullptr);
        controller = window->findChild<DesktopListController*>();
        ASSERT_NE(controller, nullptr);
        QObject::connect(controller, &DesktopListController::showBalloon,
                         [this](const QString&, const QString& text) { balloons.push_back(text); });
    }

    Profile profile() const {
        auto p = std::make_shared<client::store::Settings>();
        p->url = "http://127.0.0.1:" + std::to_string(brokerPort());
        p->login = "alice";
        p->password = "pw";
        p->auth = "a1";
        return p;
    }

  public:
    // Sign-in and the service list; `services` may be a list of replies, used in turn.
    static json routes(const json& services) {
        json list = services.is_array() && !services.empty() && services[0].contains("json")
                        ? services
                        : json(reply({{"result", services}}));
        return {{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "TOK"}})},
                {"GET /rest/connection", list}};
    }

    // `count` desktops "heavy0", "heavy1", ..., each with a picture of its own that the broker serves as
    // heavyPicture().
    static json heavyDesktops(int count) {
        json services = json::array();
        for (int i = 0; i < count; ++i) {
            const std::string name = "heavy" + std::to_string(i);
            services.push_back(service(name, name, "", {{"img_url", name}}));
        }
        json scenario = routes(services);
        scenario["GET /srvimg/heavy*"] = {{"body_b64", heavyPicture().toBase64().toStdString()}};
        return scenario;
    }

  protected:
    // Signs in with profile() and waits for the desktops.
    void showDesktops(const json& services) {
        broker->setRoutes(routes(services));
        controller->update(profile());
        ASSERT_TRUE(waitFor([&] { return controller->permanent->text().startsWith("Connected to server"); }));
    }

    std::size_t requestsTo(const std::string& path) const {
        std::size_t n = 0;
        for (const json& r : broker->requests())
            if (r["path"] == path) ++n;
        return n;
    }

    ListItem* card(int row) const { return list->card(row); }
    QStringList headers() const {
        QStringList texts;
        for (int r = 0; r < list->count(); ++r)
            texts << (card(r) ? card(r)->header->text() : QString("<no card>"));
        return texts;
    }
    QStringList tooltips(int row) const {
        QStringList texts;
        for (QPushButton* b : card(row)->buttons)
            texts << b->toolTip();
        return texts;
    }
    QStringList comboItems() const {
        QStringList texts;
        for (int i = 0; i < controller->servicesGroup->services->count(); ++i)
            texts << controller->servicesGroup->services->itemText(i);
        return texts;
    }
    // Chooses a job group in the combo as the user does.
    void choose(const QString& group) {
        QComboBox* combo = controller->servicesGroup->services;
        combo->setCurrentIndex(combo->findText(group));
        Q_EMIT combo->activated(combo->currentIndex());
    }

    static inline kvmr::test::TestBroker* broker = nullptr;
    client::Options args;
    std::unique_ptr<MainWindow> window;
    DesktopClientList* list = nullptr;
    DesktopListController* controller = nullptr;
    std::vector<QString> balloons;
};

} // namespace listtest

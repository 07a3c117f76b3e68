// The list going, or the program quitting, while the list's pictures download and decode: the list's lanes
// end what runs on them before the window has gone, so nothing of the list runs on while the process ends.
// Each quit runs in a child of its own, with its standard error apart, so a thread left over shows as a
// signal or as a late message.

#include "client/app/boxseam.h"
#include "client/app/tasklane.h"
#include "client/desktop/desktop.h"
#include "listsupport.h"
#include "support/childrun.h"
#include "support/tempdir.h"

#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace listtest;

namespace {

constexpr int kPictures = 16;
constexpr int kQuits = 20;

// The variable that names the file a quitting child writes its standard error to.
constexpr const char* kStandardErrorVariable = "KVMR_QUIT_STDERR";

// The variable that names the parent's broker's record of the requests it got, which it writes before it
// answers (or holds) each.
constexpr const char* kBrokerRequestsVariable = "KVMR_QUIT_BROKER_REQUESTS";

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line a quitting child writes to standard error once the desktop mode has returned.
constexpr const char* kEnded = "-- the desktop mode returned --";

// What a child wrote to standard error before its desktop mode returned, without the lines that do not
// concern the quit: the offscreen platform's notice of a window it cannot size, and the PNG reader's report
// of the decode the quit cut short.
std::string messagesBeforeTheEnd(const std::string& written) {
    std::istringstream lines(written.substr(0, written.find(kEnded)));
    std::string line, kept;
    while (std::getline(lines, line))
        if (line != "This plugin does not support propagateSizeHints()" && line != "libpng error: Read Error")
            kept += line + "\n";
    return kept;
}

// The command line of a desktop mode that signs in to the broker on `port` by itself, its lock file in `dir`
// and `timeout` seconds the broker client's time-out.
client::Options signingIn(int port, const kvmr::test::TempDir& dir, long long timeout) {
    client::Options args;
    args.url = "http://127.0.0.1:" + std::to_string(port);
    args.user_name = "alice";
    args.user_password = "pw";
    args.user_auth = "a1";
    args.lockfile = (dir.path / "desktop.lock").string();
    args.timeout = timeout;
    return args;
}

} // namespace

// Run by TheListGoneLeavesNoPictureJobRunning in a child: the list goes while one picture decodes and three
// download without end, each on its second try, which only the broker client's time-out (an hour) or its
// cancel ends. By the time the list has gone, their jobs have ended.
TEST_F(ListTest, ListGoneWhilePicturesDownload) {
    if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of TheListGoneLeavesNoPictureJobRunning";
    open(false, 3600);
    controller->update(profile());
    ASSERT_TRUE(waitFor(
        [] {
            for (const char* name : {"endless1 ", "endless2 ", "endless3 "})
                if (LogCapture::instance().mentions(std::string("/srvimg/") + name) < 2) return false;
            return true;
        },
        60000));
    window.reset();
    EXPECT_EQ(ui::tasks::Lane::busyCount(), 0);
}

TEST_F(ListTest, TheListGoneLeavesNoPictureJobRunning) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    json services = json::array();
    for (const char* name : {"heavy", "endless1", "endless2", "endless3"})
        services.push_back(service(name, name, "", {{"img_url", name}}));
    json scenario = routes(services);
    scenario["GET /srvimg/heavy"] = {{"body_b64", heavyPicture().toBase64().toStdString()}};
    scenario["GET /srvimg/endless*"] = {{"endless", true}, {"chunk", 16}, {"every", 0.05}, {"for", 3600}};
    broker->setRoutes(scenario);
    // A download that its cancel does not end holds the child until it is killed.
    const kvmr::test::ChildRun run =
        kvmr::test::runChild("ListTest.ListGoneWhilePicturesDownload", "gone",
                             kvmr::test::memoryBoundMiB(1024), 120, brokerForChild());
    EXPECT_TRUE(run.passed()) << run.text();
}

// Run by AQuitWhilePicturesDecodeEndsWithZeroAndLeavesNothingRunning in a child: the desktop mode signs in
// from its command line, and the window is closed (answered Yes) as soon as the first picture is on its card,
// the others still decoding.
TEST_F(ListTest, QuitWhilePicturesDecode) {
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of AQuitWhilePicturesDecodeEndsWithZeroAndLeavesNothingRunning";
    // Everything written to standard error from here to the process's end goes to the parent's file.
    const int err = ::open(qgetenv(kStandardErrorVariable).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(err, 0);
    ::dup2(err, STDERR_FILENO);
    ::close(err);

    kvmr::test::TempDir dir;
    client::Options args = signingIn(brokerPort(), dir, 60);
    client::application::Startup startup;
    startup.app = qApp;
    client::BoxSeam seam({QMessageBox::Yes});
    bool closed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<MainWindow*>(top);
            auto* list = window ? window->findChild<DesktopClientList*>("DesktopClientList") : nullptr;
            if (!list) continue;
            watch.stop();
            QObject::connect(list, &DesktopClientList::pictureSettled, window, [&closed, window] {
                if (closed) return;
                closed = true;
                QTimer::singleShot(0, window, &QWidget::close);
            });
            return;
        }
    });
    watch.start(5);
    EXPECT_EQ(client::desktop::main(args, startup), 0);
    std::cerr << kEnded << std::endl;
    EXPECT_TRUE(closed) << "no picture arrived";
    EXPECT_EQ(ui::tasks::Lane::busyCount(), 0) << "jobs of the program still running past its end";
}

TEST_F(ListTest, AQuitWhilePicturesDecodeEndsWithZeroAndLeavesNothingRunning) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    json scenario = heavyDesktops(kPictures);
    scenario["GET /rest/kelvamoor/auth/list"] =
        reply({{"result", json::array({{{"auth", "a1"}, {"name", "Local"}, {"type", "Internal"}}})}});
    broker->setRoutes(scenario);
    kvmr::test::TempDir dir;
    for (int quit = 0; quit < kQuits; ++quit) {
        SCOPED_TRACE("quit " + std::to_string(quit));
        const std::string err = (dir.path / ("stderr" + std::to_string(quit))).string();
        kvmr::test::writeFile(err, "");
        std::vector<std::string> environment = brokerForChild();
        environment.push_back(std::string(kStandardErrorVariable) + "=" + err);
        const kvmr::test::ChildRun run = kvmr::test::runChild(
            "ListTest.QuitWhilePicturesDecode", "quit", kvmr::test::memoryBoundMiB(1024), 240, environment);
        EXPECT_EQ(run.signal, 0) << run.text();
        EXPECT_TRUE(run.passed()) << run.text();
        const std::string written = readAll(err);
        EXPECT_NE(written.find(kEnded), std::string::npos) << written;
        EXPECT_EQ(messagesBeforeTheEnd(written), "");
        // A thread of the list still running once the program ended.
        EXPECT_EQ(written.substr(std::min(written.size(), written.find(kEnded))), std::string(kEnded) + "\n");
    }
}

// Run by AQuitWhileARequestWaitsEndsWithZeroAndSettlesItsLane in a child: the desktop mode signs in from its
// command line, the broker holds the list's request without an answer, and the window is closed (answered
// Yes) while the request waits. The mode returns once the request's lane has settled (at the client's
// time-out), before the application object goes.
TEST_F(ListTest, QuitWhileARequestWaits) {
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of AQuitWhileARequestWaitsEndsWithZeroAndSettlesItsLane";
    kvmr::test::TempDir dir;
    client::Options args = signingIn(brokerPort(), dir, 5);
    client::application::Startup startup;
    startup.app = qApp;
    client::BoxSeam seam({QMessageBox::Yes});
    int busyAtQuit = -1;
    QTimer watch;
    // The broker has the list's request, which it holds: its job waits for the answer. The client logs a
    // request only once it has its answer, so the broker's record is what tells.
    const std::string requests = qEnvironmentVariable(kBrokerRequestsVariable).toStdString();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (readAll(requests).find("\"path\": \"/rest/connection\"") == std::string::npos) return;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<MainWindow*>(top)) {
                watch.stop();
                busyAtQuit = ui::tasks::Lane::busyCount();
                QTimer::singleShot(0, window, &QWidget::close);
                return;
            }
    });
    watch.start(5);
    EXPECT_EQ(client::desktop::main(args, startup), 0);
    EXPECT_GT(busyAtQuit, 0) << "no request waited at the quit";
    EXPECT_EQ(ui::tasks::Lane::busyCount(), 0) << "the request's lane still runs once the mode has returned";
}

TEST_F(ListTest, AQuitWhileARequestWaitsEndsWithZeroAndSettlesItsLane) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    json scenario = routes(json::array());
    scenario["GET /rest/connection"] = {{"hang", true}};
    scenario["GET /rest/kelvamoor/auth/list"] =
        reply({{"result", json::array({{{"auth", "a1"}, {"name", "Local"}, {"type", "Internal"}}})}});
    broker->setRoutes(scenario);
    std::vector<std::string> environment = brokerForChild();
    environment.push_back(std::string(kBrokerRequestsVariable) + "=" + broker->dir() + "/requests.jsonl");
    const kvmr::test::ChildRun run = kvmr::test::runChild("ListTest.QuitWhileARequestWaits", "quit",
                                                          kvmr::test::memoryBoundMiB(1024), 120, environment);
    EXPECT_EQ(run.signal, 0) << run.text();
    EXPECT_TRUE(run.passed()) << run.text();
}

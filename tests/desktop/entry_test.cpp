// The desktop mode's entry with the test broker: the command-line sign-in runs only after the single-instance
// guard passed; a refused second instance says so, sends nothing and ends with 0.

#include "desktop/support.h"

#include "fixtures/broker/test_broker.h"
#include "client/core/error.h"
#include "client/app/boxseam.h"
#include "client/desktop/desktop.h"
#include "client/desktop/mainwindow.h"

#include "support/deadline.h"
#include "support/lockholder.h"
#include "support/secrets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using desktoptest::waitFor;
using kvmr::test::TestBroker;

namespace {

using kvmr::test::LockHolder;

// Hidden windows are skipped, so polls do nothing until a window is actually shown.
client::desktop::MainWindow* shownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<client::desktop::MainWindow*>(w); m && m->isVisible()) return m;
    return nullptr;
}

// Answers the boxes: an error box closes the main window, whose question is answered Yes.
QMessageBox::StandardButton closeAtTheErrorBox(const client::BoxRequest& box) {
    // The close is queued with a zero timer rather than done at once, so it runs from the event
    // loop after this box has returned. The close question it raises is then answered Yes.
    if (box.kind == client::BoxKind::Critical)
        QTimer::singleShot(0, [] {
            if (client::desktop::MainWindow* w = shownMainWindow()) w->close();
        });
    return box.kind == client::BoxKind::Question ? QMessageBox::Yes : QMessageBox::Ok;
}

class Entry : public ::testing::Test {
  protected:
    // Each test starts with no settings file and its own temporary directory for the lock. It also
    // gets a login route that succeeds and an empty request list, so requests from an earlier test
    // are not counted. The QApplication is taken from the running instance instead of being built
    // again.
    void SetUp() override {
        desktoptest::removeSettingsFile();
        char dir[] = "/tmp/kvmr-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        broker_.setRoutes({{"POST /rest/auth/login", {{"json", {{"result", "ok"}, {"token", "TOK"}}}}}});
        broker_.clearRequests();
        startup_.app = qobject_cast<QApplication*>(QCoreApplication::instance());
        args_.url = broker_.url();
        args_.user_name = "alice";
        args_.user_password = kvmr::test::secrets::PASSWORD;
        args_.lockfile = dir_ + "/desktop.lock";
    }
    void TearDown() override {
        // The temporary directory goes with its lock file, and the settings file is removed so the
        // next test starts without it.
        std::system(("rm -rf '" + dir_ + "'").c_str());
        desktoptest::removeSettingsFile();
    }

    TestBroker broker_;
    client::Options args_;
    client::application::Startup startup_;
    std::string dir_;
};

} // namespace

TEST_F(Entry, refusedSecondInstanceSendsNothingAndEndsWithZero) {
    // The holder takes the lock first, so the single-instance guard in main refuses this start.
    LockHolder holder(*args_.lockfile);
    ASSERT_TRUE(holder.locked());
    client::BoxSeam seam;
    kvmr::test::Deadline deadline("the end of desktop mode after the information box");
    EXPECT_EQ(client::desktop::main(args_, startup_), 0);
    ASSERT_EQ(seam.seen().size(), 1u);
    EXPECT_EQ(seam.seen()[0].kind, client::BoxKind::Information);
    EXPECT_EQ(seam.seen()[0].title, "Information");
    EXPECT_EQ(seam.seen()[0].text, "Another instance of this program is already running");
    // Queued events run before the request check, so work posted while main ran would have shown
    // up as a request.
    QCoreApplication::processEvents();
    EXPECT_TRUE(broker_.requests().empty());
    // The closing path stores the "MainWindow" entry, as the started-instance test shows. A null
    // entry means that path never ran.
    EXPECT_TRUE(client::store::Store().dict("MainWindow", nullptr).is_null()); // no closing path ran
}

TEST_F(Entry, startedInstanceSignsInThenClosesOnYes) {
    broker_.setRoutes({{"GET /rest/kelvamoor/auth/list",
                        {{"json",
                          {{"result", nlohmann::json::array(
                                          {{{"auth", "a1"}, {"name", "Local"}, {"type", "Internal"}}})}}}}},
                       {"POST /rest/auth/login", {{"json", {{"result", "ok"}, {"token", "TOK"}}}}},
                       {"GET /rest/connection", {{"json", {{"result", nlohmann::json::array()}}}}}});
    desktoptest::LogTail log;
    client::BoxSeam seam({QMessageBox::Yes});
    QTimer poll;
    // Every 20 ms the poll looks for a shown window and a request for the desktop list. It closes
    // the window only when both are there, so main returns after the sign-in.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        client::desktop::MainWindow* w = shownMainWindow();
        if (!w) return;
        for (const auto& r : broker_.requests())
            if (r["path"] == "/rest/connection") { // signed in, and the desktop list asked for the desktops
                poll.stop();
                w->close();
                return;
            }
    });
    poll.start(20);
    kvmr::test::Deadline deadline("the command-line sign-in, the list request and the close");
    EXPECT_EQ(client::desktop::main(args_, startup_), 0);
    const auto sent = broker_.requests();
    // Returns the index of the first request with this path, or sent.size() when there is none.
    auto first = [&sent](const char* path) {
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i]["path"] == path) return i;
        return sent.size();
    };
    const size_t login = first("/rest/auth/login");
    ASSERT_LT(login, sent.size());
    EXPECT_LT(login, first("/rest/connection")) << "the sign-in comes before any list request";
    EXPECT_EQ(sent[login]["json"]["username"], "alice");
    EXPECT_EQ(sent[login]["json"]["password"], kvmr::test::secrets::PASSWORD);
    // The sign-in raised no box, so the only one seen is the close question.
    ASSERT_EQ(seam.seen().size(), 1u); // only the close question
    EXPECT_TRUE(client::store::Store().dict("MainWindow", nullptr).is_object());
    EXPECT_EQ(log.text().find(kvmr::test::secrets::PASSWORD), std::string::npos);
}

TEST_F(Entry, failedSignInIsShownAsTaskError) {
    broker_.setRoutes({{"GET /rest/kelvamoor/auth/list",
                        {{"json",
                          {{"result", nlohmann::json::array(
                                          {{{"auth", "a1"}, {"name", "Local"}, {"type", "Internal"}}})}}}}},
                       {"POST /rest/auth/login", {{"status", 503}}}});
    client::BoxSeam seam(closeAtTheErrorBox);
    kvmr::test::Deadline deadline("the error box of the failed sign-in and the close");
    EXPECT_EQ(client::desktop::main(args_, startup_), 0);
    ASSERT_EQ(seam.seen().size(), 2u);
    EXPECT_EQ(seam.seen()[0].text, "Service Unavailable");
    EXPECT_EQ(seam.seen()[0].title, "Error");
}

// A password in a broker address with a slash too few or too many, which the HTTP transfer reads as user
// information: refused before any request (no Authorization header reaches the broker), told without the
// password, and never shown in the sign-in dialog's address field.
TEST_F(Entry, anAddressWithAPasswordBehindOddSlashesIsRefusedBeforeAnyRequest) {
    const std::string& password = kvmr::test::secrets::ADDRESS_PASSWORD;
    const std::string hostPort = "127.0.0.1:" + std::to_string(broker_.port());
    // The last case has no user name, so no sign-in starts by itself, and the address is still
    // expected to be refused. It runs last because args_ keeps the reset user name afterwards.
    const struct {
        std::string slashes;
        bool signIn; // user name, password and authenticator given: the sign-in runs by itself
    } cases[] = {{"/", true}, {"///", true}, {"/", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slashes + (c.signIn ? " with sign-in" : ""));
        broker_.clearRequests();
        desktoptest::LogTail log;
        args_.url = "http:" + c.slashes + "user:" + password + "@" + hostPort;
        args_.user_auth = "Internal";
        if (!c.signIn) args_.user_name.reset();
        std::string shownInFields;
        QTimer poll;
        // Every 10 ms the text of every line edit under the shown window is collected. The
        // password must never appear in any of them, including the sign-in dialog's address field.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            client::desktop::MainWindow* w = shownMainWindow();
            if (!w) return;
            for (const QLineEdit* field : w->findChildren<QLineEdit*>())
                shownInFields += field->text().toStdString() + "\n";
        });
        poll.start(10);
        client::BoxSeam seam(closeAtTheErrorBox);
        kvmr::test::Deadline deadline("the refusal's box and the close");
        EXPECT_EQ(client::desktop::main(args_, startup_), 0);
        // Two boxes are expected: the refusal and the close question.
        ASSERT_EQ(seam.seen().size(), 2u);
        EXPECT_EQ(seam.seen()[0].text.toStdString(),
                  "Wrong URL: http:" + c.slashes + "*****@" + hostPort +
                      " (a broker address may hold no user name or password)");
        EXPECT_TRUE(broker_.requests().empty());
        EXPECT_EQ(shownInFields.find(password), std::string::npos) << shownInFields;
        EXPECT_EQ(log.text().find(password), std::string::npos) << log.text();
    }
}

TEST_F(Entry, forcedStartRunsBesideTheHolderAndTakesAFreeLock) {
    // With no address there is no sign-in, and force lets main start although another process
    // holds the lock.
    args_.url.reset();
    args_.force = true;
    // The timer lives on the heap and is removed with deleteLater once it has closed a window. It
    // must outlive this lambda, which returns before main runs the event loop.
    auto closeWhenShown = [] {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll] {
            if (client::desktop::MainWindow* w = shownMainWindow()) {
                poll->deleteLater();
                w->close();
            }
        });
        poll->start(20);
    };
    {
        LockHolder holder(*args_.lockfile);
        ASSERT_TRUE(holder.locked());
        client::BoxSeam seam({QMessageBox::Yes});
        closeWhenShown();
        kvmr::test::Deadline deadline("the main window beside the holder and its close");
        EXPECT_EQ(client::desktop::main(args_, startup_), 0);
        ASSERT_EQ(seam.seen().size(), 1u); // the close question, no information box
        EXPECT_EQ(seam.seen()[0].kind, client::BoxKind::Question);
        // A forced start beside the holder leaves the holder's file in place.
        EXPECT_TRUE(QFile::exists(QString::fromStdString(*args_.lockfile))); // the holder's: left in place
    }
    // The holder has let go and the file is gone, so the second forced start takes the lock itself
    // and is expected to remove the file when it ends.
    std::remove(args_.lockfile->c_str());
    client::BoxSeam seam({QMessageBox::Yes});
    closeWhenShown();
    kvmr::test::Deadline deadline("the main window with the lock taken and its close");
    EXPECT_EQ(client::desktop::main(args_, startup_), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(*args_.lockfile))); // taken, and removed at the end
}

TEST_F(Entry, lockfileInAMissingDirectoryFailsAfterTheWindowWasBuilt) {
    // The lock file cannot be created where no directory exists. With no address given, nothing is
    // sent first, and main reports the failure by throwing client::Error instead of returning a
    // status.
    args_.lockfile = dir_ + "/missing/desktop.lock";
    args_.url.reset();
    EXPECT_THROW(client::desktop::main(args_, startup_), client::Error);
}

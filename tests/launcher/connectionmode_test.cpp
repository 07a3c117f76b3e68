// Connection mode under the offscreen platform: the URL checks and the connection window's refusals end
// in the critical box (closed here) and status 1; an accepted URL runs the window and ends with 0.

#include "KelvamoorClient/connectionmode.h"
#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/childrun.h"
#include "support/tempdir.h"
#include "support/logrecords.h"

#include "client/app/application.h"
#include "client/app/boxseam.h"
#include "client/core/config.h"
#include "client/core/log.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTranslator>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kvmr::test::readLog;
using kvmr::test::recordsSince;

struct ModeRun {
    int status;
    std::vector<client::BoxRequest> boxes;
    std::vector<std::string> records;
};

ModeRun runWith(const std::string& url, std::vector<QMessageBox::StandardButton> answers = {}) {
    const size_t logStart = readLog().size();
    client::BoxSeam seam(std::move(answers));
    client::Options args;
    args.url = url;
    client::application::Startup startup{qobject_cast<QApplication*>(QCoreApplication::instance())};
    QApplication::setQuitOnLastWindowClosed(true); // Qt's default; desktop mode's cases turn it off
    const int status = runConnectionMode(args, startup);
    return {status, seam.seen(), recordsSince(logStart)};
}

void forgetApprovals() {
    QSettings settings;
    settings.remove("endpoints");
}

} // namespace

TEST(ConnectionMode, refusedUrlShowsCriticalBoxAndEndsWithOne) {
    forgetApprovals();
    struct Case {
        std::string url, message;
    } cases[] = {
        {"https://example.com/a/b", "The handler for the 'https' schema is not implemented"},
        {"http://example.com/a/b", "The handler for the 'http' schema is not implemented"},
        {"ftp://example.com/a/b", "Unknown URL scheme: ftp"},
        {"example.com", "Wrong URL: example.com"},
        {"daas://Example.com/t/s", "The address must contain IP or domain address"},
        {"daas://example.com:65536/t/s", "The address must contain IP or domain address"},
        // Texts show a connection URL with its path (ticket and scrambler) masked.
        {"daas:///t/s", "Hostname not set in URL: daas:///*****/*****"},
        {"daas:/TICKET-8c1/SCRAMBLER-8c1", "Hostname not set in URL: daas:/*****/*****"},
        {"daass://example.com/onlyticket", "Wrong url to connect: daass://example.com/*****"},
        // A ticket or scrambler that is no path segment of its own would ask the broker for another path.
        {"daas://example.com/../..", "Wrong url to connect: daas://example.com/*****/*****"},
        {"daas://example.com/./sc", "Wrong url to connect: daas://example.com/*****/*****"},
        {"daas://example.com/%2e%2E/sc", "Wrong url to connect: daas://example.com/*****/*****"},
        {"daas://example.com//sc", "Wrong url to connect: daas://example.com//*****"},
        {"daas://example.com/tk/", "Wrong url to connect: daas://example.com/*****/"},
    };
    for (const auto& c : cases) {
        const ModeRun run = runWith(c.url);
        EXPECT_EQ(run.status, 1) << c.url;
        ASSERT_EQ(run.boxes.size(), 1u) << c.url;
        EXPECT_EQ(run.boxes[0].title, "Critical");
        EXPECT_EQ(run.boxes[0].text.toStdString(), c.message);
        EXPECT_EQ(run.boxes[0].kind, client::BoxKind::Critical);
        EXPECT_EQ(run.boxes[0].buttons, QMessageBox::Ok);
        // The error, then the box's own line, and "Exiting" last.
        const auto& r = run.records;
        ASSERT_GE(r.size(), 3u) << c.url;
        EXPECT_EQ(r[r.size() - 3], "ERROR " + c.message);
        EXPECT_EQ(r[r.size() - 2], "ERROR Got an exception executing client:");
        EXPECT_EQ(r.back(), "DEBUG Exiting");
        for (const auto& record : r)
            EXPECT_EQ(record.find("-8c1"), std::string::npos) << record;
    }
}

TEST(ConnectionMode, hostApproval) {
    forgetApprovals();
    // Nothing listens on port 9: an approved host gets as far as the broker request, which fails.
    const std::string url = "daas://127.0.0.1:9/ticket/scrambler/more";

    const ModeRun refused = runWith(url, {QMessageBox::No});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.boxes.size(), 2u);
    EXPECT_EQ(refused.boxes[0].title, "ACCESS Warning");
    EXPECT_EQ(refused.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(refused.boxes[1].text, "Host 127.0.0.1:9 was not approved");

    const ModeRun approved = runWith(url, {QMessageBox::Yes, QMessageBox::Ok});
    EXPECT_EQ(approved.status, 1);
    ASSERT_EQ(approved.boxes.size(), 2u);
    EXPECT_EQ(approved.boxes[1].title, "Kelvamoor Client Error");
    EXPECT_EQ(approved.records.back(), "DEBUG Exiting");
    EXPECT_TRUE(QSettings().value("endpoints/127.0.0.1:9").toBool());

    const ModeRun remembered = runWith(url, {QMessageBox::Ok});
    EXPECT_EQ(remembered.status, 1);
    ASSERT_EQ(remembered.boxes.size(), 1u);
    EXPECT_EQ(remembered.boxes[0].title, "Kelvamoor Client Error");
}

// "Exiting" is written once the script host has settled, also when the run ends after the host began to start
// and before anything used it: the link passes every check, then its broker is not approved. The child loads
// the client library from under a folder anyone may write to, so the host has a warning to write as it
// settles.
TEST(ConnectionMode, exitingFollowsTheScriptHost) {
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of ConnectionMode.scriptHostSettlesBeforeExiting";
    client::application::setNames(*QCoreApplication::instance()); // the settings connection mode reads
    forgetApprovals();
    const ModeRun run = runWith("daas://127.0.0.1:9/ticket/scrambler", {QMessageBox::No});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[1].text, "Host 127.0.0.1:9 was not approved");
    const auto warning = std::find_if(run.records.begin(), run.records.end(), [](const std::string& record) {
        return record.rfind("WARNING Not adding ", 0) == 0;
    });
    EXPECT_NE(warning, run.records.end());
    ASSERT_FALSE(run.records.empty());
    EXPECT_EQ(run.records.back(), "DEBUG Exiting");
}

TEST(ConnectionMode, scriptHostSettlesBeforeExiting) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    // This program, started by a name under the shared folder: the configuration places the installation
    // where the program that holds the client says it lies.
    kvmr::test::TempDir dir("kvmr-settle");
    const std::filesystem::path shared = dir.path / "shared",
                                program = shared / "clone" / "build" / "modes_test";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), program);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kvmr::test::kChildCaseVariable, "settle");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(program.string()),
                {"--gtest_filter=ConnectionMode.exitingFollowsTheScriptHost"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(ConnectionMode, everyFailureOfTheScriptRunEndsWithOneAfterTheCleanUp) {
    kvmr::test::TestBroker broker;
    kvmr::test::TempDir dir("kvmr-modes");
    client::application::setNames(*QCoreApplication::instance()); // the settings connection mode reads
    QSettings().setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
    const std::string hooks = (dir.path / "hooks").string();
    const std::string registers = "otools.addExecBeforeExit(lambda: open(" + nlohmann::json(hooks).dump() +
                                  ", 'a').write('hook ran\\n'))\n";
    struct Case {
        std::string name, transport, shown, hooks;
    } cases[] = {
        {"not Python", conntest::transportForm("def (:"), "invalid syntax", ""},
        {"raises", conntest::transportForm(registers + "raise ValueError('no program')"), "no program",
         "hook ran\n"},
        {"not decodable", "bm90IGJ6aXAy", "Wrong script data: Invalid data stream", ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(hooks);
        broker.setRoutes({{"GET /rest/client", conntest::versionReply("2.2.0")},
                          {"GET /rest/client/tk1/sc1", conntest::reply({{"result", c.transport}})}});
        const ModeRun run = runWith("daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1");
        EXPECT_EQ(run.status, 1) << c.name;
        std::string shown;
        for (const auto& box : run.boxes)
            shown += "\n" + box.title.toStdString() + ": " + box.text.toStdString();
        ASSERT_EQ(run.boxes.size(), 1u) << c.name << shown;
        EXPECT_EQ(run.boxes[0].title, "Kelvamoor Client Error");
        EXPECT_EQ(run.boxes[0].text.left(int(c.shown.size())).toStdString(), c.shown) << c.name;
        EXPECT_NE(std::find(run.records.begin(), run.records.end(), "ERROR Got exception executing script:"),
                  run.records.end())
            << c.name;
        EXPECT_EQ(kvmr::test::readFile(hooks), c.hooks) << c.name;
    }
}

TEST(ConnectionMode, applicationSetUp) {
    const ModeRun run = runWith("https://example.com/");
    const auto& c = client::config();
    EXPECT_EQ(QCoreApplication::organizationName().toStdString(), c.ORGANIZATION_NAME);
    EXPECT_EQ(QCoreApplication::organizationDomain().toStdString(), c.ORGANIZATION_DOMAIN);
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), c.APPLICATION_NAME);
    EXPECT_EQ(QIcon::themeSearchPaths(), QStringList{QString::fromStdString(c.IMG_DIR)});
    EXPECT_EQ(QIcon::themeName().toStdString(), c.QT5_THEME_NAME);
    EXPECT_FALSE(QIcon::fromTheme(QString::fromStdString(c.QT5_ICON_FILE)).isNull());
    EXPECT_FALSE(QIcon::fromTheme(QString::fromStdString(c.QT5_LOGO_FILE)).isNull());

    // The program's English file is shipped; Qt's and the one for the system locale ("C" here) are not.
    const std::string locale = QLocale::system().name().toStdString();
    const std::string own = c.QT5_TRANSLATE_DIR + "/" + c.QT5_TRANSLATE_CONTEXT;
    std::vector<std::string> warnings;
    for (const auto& record : run.records)
        if (record.rfind("WARNING Failed to load translation from ", 0) == 0)
            warnings.push_back(record.substr(40));
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), own + "_en"), 0);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), own + "_" + locale), 1);
    EXPECT_EQ(warnings.size(), 2u);

    // The build lays the compiled translations beside the library.
    QTranslator german;
    ASSERT_TRUE(german.load(QString::fromStdString(c.QT5_TRANSLATE_CONTEXT + "_de"),
                            QString::fromStdString(c.QT5_TRANSLATE_DIR)));
    EXPECT_EQ(german.translate("client", "Another instance of this program is already running"),
              QString::fromUtf8("Eine andere Instanz dieses Programms läuft bereits"));
}

// Connection mode under the offscreen platform: the URL checks and the connection window's refusals end
// in the critical box (closed here) and status 1; an accepted URL runs the window and ends with 0.

#include "KelvamoorClient/connectionmode.h"
#include "modes/boxes.h"

#include "client/core/config.h"
#include "client/core/log.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole log file named by the config; when the file cannot be opened the stream yields
// nothing, so the result is empty and a start offset taken from it is 0.
std::string readLog() {
    std::ifstream in(client::config().LOG_FILENAME);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The messages of the records written since `from`, each as "LEVEL message" (first line only).
std::vector<std::string> recordsSince(size_t from) {
    std::vector<std::string> records;
    // Only text appended after `from` is parsed, so records left in the shared log by earlier runs
    // or earlier cases are not counted.
    std::istringstream lines(readLog().substr(from));
    for (std::string line; std::getline(lines, line);) {
        // Example: in "[t] [ERROR] [client] boom", `at` is 10; searching back from 9 finds the "]
        // [" at 2, so the level is the 5 characters from 5 ("ERROR"), and the message starts 11
        // characters after `at` ("boom").
        const size_t at = line.find("] [client] ");
        // Lines not opening with '[', or without the client tag, are skipped; this drops
        // continuation lines of multi-line messages.
        if (line.empty() || line[0] != '[' || at == std::string::npos) continue;
        const size_t levelStart = line.rfind("] [", at - 1);
        records.push_back(line.substr(levelStart + 3, at - levelStart - 3) + " " + line.substr(at + 11));
    }
    return records;
}

struct ModeRun {
    int status;
    std::vector<SeenBox> boxes;
    std::vector<std::string> records;
};

// The log size is taken before the run so that only this run's records are returned. The answerer
// is built before the mode starts, so its timer fires inside the mode's own event loops and modal
// boxes. Answers are used in the order the boxes appear.
ModeRun runWith(const std::string& url, std::vector<QMessageBox::StandardButton> answers = {}) {
    const size_t logStart = readLog().size();
    BoxAnswerer answerer(std::move(answers));
    client::Options args;
    args.url = url;
    // The QApplication comes from the test main, so this cast yields that instance.
    args.app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QApplication::setQuitOnLastWindowClosed(true); // Qt's default; desktop mode's cases turn it off
    const int status = runConnectionMode(args);
    // The seen boxes are copied out here, before the answerer goes out of scope.
    return {status, answerer.seen(), recordsSince(logStart)};
}

// Dropping the whole "endpoints" group makes every host unapproved again, so approval prompts
// appear no matter what earlier tests stored.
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
        {"daas:///t/s", "Hostname not set in URL: daas:///t/s"},
        {"daass://example.com/onlyticket", "Wrong url to connect: daass://example.com"},
    };
    // Each case runs the whole mode from scratch. No answers are given, so the critical box gets
    // the default Ok.
    for (const auto& c : cases) {
        const ModeRun run = runWith(c.url);
        EXPECT_EQ(run.status, 1) << c.url;
        ASSERT_EQ(run.boxes.size(), 1u) << c.url;
        EXPECT_EQ(run.boxes[0].title, "Critical");
        EXPECT_EQ(run.boxes[0].text.toStdString(), c.message);
        EXPECT_EQ(run.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(run.boxes[0].buttons, QMessageBox::Ok);
        // The error, then the box's own line, and "Exiting" last.
        const auto& r = run.records;
        // Checked before indexing from the end, so that r.size() - 3 cannot wrap around on a short
        // list.
        ASSERT_GE(r.size(), 3u) << c.url;
        EXPECT_EQ(r[r.size() - 3], "ERROR " + c.message);
        EXPECT_EQ(r[r.size() - 2], "ERROR Got an exception executing client:");
        EXPECT_EQ(r.back(), "DEBUG Exiting");
    }
}

// The three runs share stored settings and must keep this order: a refusal stores nothing, a "Yes"
// stores the approval, and the last run relies on it.
TEST(ConnectionMode, hostApproval) {
    forgetApprovals();
    // Nothing listens on port 9: an approved host gets as far as the broker request, which fails.
    const std::string url = "daas://127.0.0.1:9/ticket/scrambler/more";

    // "No" on the warning leads to a second box saying the host was not approved.
    const ModeRun refused = runWith(url, {QMessageBox::No});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.boxes.size(), 2u);
    EXPECT_EQ(refused.boxes[0].title, "ACCESS Warning");
    EXPECT_EQ(refused.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(refused.boxes[1].text, "Host 127.0.0.1:9 was not approved");

    // "Yes" approves the host; the following failure box is closed with Ok.
    const ModeRun approved = runWith(url, {QMessageBox::Yes, QMessageBox::Ok});
    EXPECT_EQ(approved.status, 1);
    ASSERT_EQ(approved.boxes.size(), 2u);
    EXPECT_EQ(approved.boxes[1].title, "Kelvamoor Client Error");
    EXPECT_EQ(approved.records.back(), "DEBUG Exiting");
    // The approval is kept under "endpoints/" followed by host:port.
    EXPECT_TRUE(QSettings().value("endpoints/127.0.0.1:9").toBool());

    // No warning box appears this time because the host was approved in the previous run; the only
    // box is the broker failure.
    const ModeRun remembered = runWith(url, {QMessageBox::Ok});
    EXPECT_EQ(remembered.status, 1);
    ASSERT_EQ(remembered.boxes.size(), 1u);
    EXPECT_EQ(remembered.boxes[0].title, "Kelvamoor Client Error");
}

TEST(ConnectionMode, applicationSetUp) {
    // A refused URL is enough here: the application setup checked below is in place even though
    // the run ends with the critical box.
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
    // Loads the file named after the context plus "_de", looked up in the translation directory
    // from the config.
    ASSERT_TRUE(german.load(QString::fromStdString(c.QT5_TRANSLATE_CONTEXT + "_de"),
                            QString::fromStdString(c.QT5_TRANSLATE_DIR)));
    EXPECT_EQ(german.translate("client", "Another instance of this program is already running"),
              QString::fromUtf8("Eine andere Instanz dieses Programms läuft bereits"));
}

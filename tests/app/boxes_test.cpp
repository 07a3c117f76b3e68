// The message boxes through their seam: titles, buttons, answers and log records; the network-failure texts;
// the help-link opener.

#include "support/logrecords.h"

#include "client/app/boxseam.h"
#include "client/app/helplink.h"
#include "client/app/messagebox.h"
#include "client/core/error.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include <functional>

using client::BoxKind;
using client::BoxSeam;
using kvmr::test::LogTail;

namespace {

// Plain substring check used to find expected lines in the captured log text.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// Each box helper is called once with its own seam and log tail. The seam must record exactly one
// request whose kind, title, text and buttons match the case. The log must hold the message at the
// case's level, or not hold it at all for the question.
TEST(MessageBoxes, kindsTitlesButtonsAndLogRecords) {
    struct Case {
        std::function<void(const QString&)> show;
        BoxKind kind;
        QString title;
        QMessageBox::StandardButtons buttons;
        const char* level; // nullptr: nothing logged
    };
    const Case cases[] = {
        {[](const QString& m) { client::showCritical(nullptr, m); }, BoxKind::Critical, "Error",
         QMessageBox::Ok, "[ERROR]"},
        {[](const QString& m) { client::showWarning(nullptr, m, QString()); }, BoxKind::Warning, "Warning",
         QMessageBox::Ok, "[WARNING]"},
        {[](const QString& m) { client::showInformation(nullptr, m); }, BoxKind::Information, "Information",
         QMessageBox::Ok, "[WARNING]"},
        {[](const QString& m) { client::showYesNo(nullptr, m); }, BoxKind::Question, " ",
         QMessageBox::Ok | QMessageBox::Cancel, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The message carries a literal percent sign and a printf-style %s, so a helper that
        // formatted the text again would change it. arg fills only %1, so the first case reads
        // "box message 1 with 100% and %s".
        const QString msg = QStringLiteral("box message %1 with 100% and %s").arg(++n);
        // Both are made anew in each pass, so each case sees only its own records and requests.
        LogTail log;
        BoxSeam seam;
        c.show(msg);
        // ASSERT ends the test before seen()[0] is read when the count is wrong.
        ASSERT_EQ(seam.seen().size(), 1u) << n;
        const client::BoxRequest& box = seam.seen()[0];
        EXPECT_EQ(box.kind, c.kind) << n;
        EXPECT_EQ(box.title, c.title) << n;
        EXPECT_EQ(box.text, msg) << n;
        EXPECT_EQ(box.buttons, c.buttons) << n;
        const std::string text = log.text();
        if (c.level)
            EXPECT_TRUE(contains(text, std::string(c.level) + " [client] " + msg.toStdString())) << text;
        else
            EXPECT_FALSE(contains(text, msg.toStdString())) << text;
        // No helper may log at info level, not even the information box, which the cases expect at
        // warning level.
        EXPECT_FALSE(contains(text, "[INFO]")) << text;
    }
}

// Showing an Error while it is being handled must keep the caller's title and show the error's
// text. It must also log both the message line and a trace that names the error.
TEST(MessageBoxes, criticalOfAnErrorShowsItsTextAndLogsTheTrace) {
    LogTail log;
    BoxSeam seam;
    try {
        throw client::Error("Broker said no");
    } catch (const client::Error& e) {
        client::showCritical(nullptr, e, "Connection error");
    }
    ASSERT_EQ(seam.seen().size(), 1u);
    EXPECT_EQ(seam.seen()[0].title, "Connection error"); // a given title is kept
    EXPECT_EQ(seam.seen()[0].text, "Broker said no");
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "[ERROR] [client] Broker said no")) << text;
    EXPECT_TRUE(contains(text, "Broker said no\nError: Broker said no")) << text; // the error being handled
}

// The seam's answer list holds Ok for the first box only. The second box has no answer left and
// counts as dismissed, which the question reports as Cancel, its default button.
TEST(MessageBoxes, questionAnswersOkOnlyForOk) {
    BoxSeam seam({QMessageBox::Ok});
    EXPECT_EQ(client::showYesNo(nullptr, "Delete?"), QMessageBox::Ok);
    EXPECT_EQ(client::showYesNo(nullptr, "Delete?", "Profile"), QMessageBox::Cancel); // dismissed: its escape
    EXPECT_EQ(seam.seen()[1].title, "Profile");
    EXPECT_EQ(seam.seen()[1].defaultButton, QMessageBox::Cancel);
}

// An empty or missing host leaves no gap in the text, and the read-timeout text ignores any host
// it is given.
TEST(MessageBoxes, networkFailureTexts) {
    const QString bare = "Error accessing. Check network connection settings.";
    EXPECT_EQ(client::msgErrorConnection(), bare);
    EXPECT_EQ(client::msgErrorConnection(QString()), bare);
    EXPECT_EQ(client::msgErrorConnection(QStringLiteral("broker.example.com")),
              "Error accessing broker.example.com. Check network connection settings.");
    EXPECT_EQ(client::msgErrorReadTimeout(), "ConnectionReadTimeOut");
    EXPECT_EQ(client::msgErrorReadTimeout(QStringLiteral("broker.example.com")), "ConnectionReadTimeOut");
}

namespace {

// Stands in for the desktop URL opener: every URL handed to it is kept in order, so the test can
// count what getHelp opened.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public Q_SLOTS:
    void open(const QUrl& url) { opened.push_back(url); }
};

} // namespace

TEST(HelpLink, opensOnlyHttpAndHttpsPages) {
    UrlRecorder recorder;
    const char* schemes[] = {"http", "https", "file", "daas", "javascript", "ftp"};
    // Handlers are registered for the refused schemes too, so a refused URL that getHelp still
    // passed on would be recorded and fail the count.
    for (const char* scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    struct Case {
        const char* url;
        bool opened;
    };
    // Scheme case does not matter, while an http URL with no host and an empty string are refused
    // like the other schemes.
    const Case cases[] = {{"https://help.example.com/desktop?id=1", true},
                          {"HTTP://help.example.com/", true},
                          {"file:///etc/passwd", false},
                          {"daas://broker/ticket/scrambler", false},
                          {"javascript:alert(1)", false},
                          {"ftp://help.example.com/x", false},
                          {"http://", false},
                          {"", false}};
    for (const Case& c : cases) {
        recorder.opened.clear();
        // getHelp's return value must agree with whether the recorder actually received the URL.
        EXPECT_EQ(client::getHelp(QString::fromUtf8(c.url)), c.opened) << c.url;
        EXPECT_EQ(recorder.opened.size(), c.opened ? 1 : 0) << c.url;
    }
    // The handlers are removed so that no later test is routed to this recorder, which goes out of
    // scope when the test ends.
    for (const char* scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

#include "boxes_test.moc"

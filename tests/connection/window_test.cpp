/*
 * Exercises the connection window on its own: the progress sweep, its fixed look and screen
 * placement, cancelling, the URL checks goURL makes before it shows anything, the host approval
 * question, and how showError closes the window before it reports. Each message box goes through a
 * BoxSeam, which answers it from a list or an answer function and records the request. The tests
 * can therefore check a box's title, text and text format without anyone clicking. Host approvals
 * are kept in QSettings under the endpoints group.
 */
#include "client/app/boxseam.h"
#include "client/connection/connection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <functional>

TEST(ConnectionWindow, AnimationSweeps) {
    client::KelvamoorConnection w;
    // The test counts steps from startAnim. After 49 updates the bar reads 98, and the 50th wraps
    // it to 0 with invertedAppearance flipped, so the full bar is never shown.
    w.startAnim();
    for (int i = 0; i < 49; ++i)
        w.updateAnim();
    EXPECT_EQ(w.progressBar->value(), 98);
    EXPECT_FALSE(w.progressBar->invertedAppearance());
    w.updateAnim();
    EXPECT_EQ(w.progressBar->value(), 0);
    EXPECT_TRUE(w.progressBar->invertedAppearance());
    // Another 50 steps flip the direction back, so a sweep each way takes 50 updates.
    for (int i = 0; i < 50; ++i)
        w.updateAnim();
    EXPECT_FALSE(w.progressBar->invertedAppearance());
    w.stopAnim();
}

TEST(ConnectionWindow, LooksAndCancel) {
    client::KelvamoorConnection w;
    // Masking with both flags checks that these two are set, whatever other flags the window
    // carries.
    EXPECT_EQ(w.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowTitle(), "VDI Connection");
    EXPECT_EQ(w.info->text(), "Connection to the workplace...");
    EXPECT_TRUE(w.cancelButton->isDefault());
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(w.pos(), client::KelvamoorConnection::placement(screen, w.size()));
    struct Case {
        QSize screen, window;
        QPoint expected;
    };
    // From these cases, x centres the window, and y puts its bottom edge at the screen's middle.
    // For example, (1920-401)/2 = 759.5 truncates to 759, and 1080/2 - 151 = 389. A window taller
    // than half the screen gets a negative y: 300 - 350 = -50. In the last case both halves
    // truncate toward zero.
    const Case cases[] = {
        {{1920, 1080}, {401, 151}, {759, 389}}, // 759.5 truncates
        {{800, 600}, {400, 350}, {200, -50}},   // taller than half the screen
        {{401, 601}, {400, 301}, {0, 0}},       // 0.5 and -0.5 both truncate to 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(client::KelvamoorConnection::placement(c.screen, c.window), c.expected)
            << c.screen.width() << "x" << c.screen.height();

    EXPECT_FALSE(w.isCanceled());
    w.show();
    // The animation is started first so the test can show that the cancel button stops its timer,
    // hides the window and sets the cancel flag.
    w.startAnim();
    w.cancelButton->click();
    EXPECT_TRUE(w.isCanceled());
    EXPECT_FALSE(w.animTimer->isActive());
    EXPECT_FALSE(w.isVisible());
}

TEST(ConnectionWindow, GoUrlRefusals) {
    // The message shows the URL as given, its path masked: a path may hold a ticket. User information is
    // refused as on the command line, before anything else.
    client::BoxSeam boxes;
    // A URL with a path has everything after the host masked with asterisks, while URLs with no
    // path are echoed whole. Any user information before an @ gets the host message instead, even
    // when the @ follows a port.
    const std::pair<const char*, const char*> cases[] = {
        {"daas://127.0.0.1:9/onlyticket", "Wrong url to connect: daas://127.0.0.1:9/*****"},
        {"daas://127.0.0.1:9", "Wrong url to connect: daas://127.0.0.1:9"},
        {"daas:onlyone", "Wrong url to connect: daas:onlyone"},
        {"daas://user:pw@127.0.0.1:9/tk/sc", "The address must contain IP or domain address"},
        {"daas://127.0.0.1:9@evil.example/tk/sc", "The address must contain IP or domain address"}};
    for (const auto& [url, shown] : cases) {
        // Each window is made on the heap and deleted by hand, so no refused window outlives its
        // case.
        QPointer<client::KelvamoorConnection> w = new client::KelvamoorConnection;
        try {
            w->goURL(url);
            ADD_FAILURE() << url;
        } catch (const client::Error& e) {
            EXPECT_EQ(std::string(e.what()), shown);
        }
        EXPECT_FALSE(w->isVisible());
        delete w;
    }
    // Refusals reach the caller as thrown Errors, never as boxes.
    EXPECT_TRUE(boxes.seen().empty());
}

TEST(ConnectionWindow, HostApproval) {
    // Approvals stored by earlier runs would skip the question, so the endpoints group is cleared
    // first.
    QSettings().remove("endpoints");
    {
        // The only answer is No. The refusal must throw, name the host, and leave nothing stored.
        client::BoxSeam boxes({QMessageBox::No});
        client::KelvamoorConnection w;
        try {
            w.goURL("daas://127.0.0.1:9/tk/sc");
            ADD_FAILURE() << "a refused host must stop the connection";
        } catch (const client::Error& e) {
            EXPECT_STREQ(e.what(), "Host 127.0.0.1:9 was not approved");
        }
        EXPECT_FALSE(w.isVisible());
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].title, "ACCESS Warning");
        EXPECT_TRUE(boxes.seen()[0].text.contains("<b>127.0.0.1:9</b>"));
        EXPECT_FALSE(QSettings().contains("endpoints/127.0.0.1:9"));
    }
    {
        // Unanswered boxes get their escape answer (No), so a question asked twice fails at once.
        client::BoxSeam boxes({QMessageBox::Yes});
        // With Yes, approveHost returns true and stores true under endpoints/ followed by the
        // host.
        EXPECT_TRUE(client::approveHost("127.0.0.1:9"));
        EXPECT_TRUE(QSettings().value("endpoints/127.0.0.1:9").toBool());
        // Nor is it written again (a write locks and syncs the file before the window shows): a rewrite would
        // drop the comment.
        const QString file = QSettings().fileName();
        {
            // A comment is appended to the settings file by hand. If the next approval rewrote the
            // file, the comment would be lost.
            QFile settings(file);
            ASSERT_TRUE(settings.open(QIODevice::Append));
            settings.write("; kept\n");
        }
        // A second approval of the same host must neither ask again nor rewrite the file.
        EXPECT_TRUE(client::approveHost("127.0.0.1:9")) << "an approved host is not asked again";
        EXPECT_EQ(boxes.seen().size(), 1u);
        {
            QFile settings(file);
            ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
            EXPECT_TRUE(settings.readAll().endsWith("; kept\n"));
        }
    }
    {
        // Markup in a host never reaches the box as markup.
        client::BoxSeam boxes({QMessageBox::No});
        // The box stays rich text, so the host must reach it with its angle brackets escaped.
        EXPECT_FALSE(client::approveHost("<i>evil</i>"));
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_TRUE(boxes.seen()[0].text.contains("&lt;i&gt;evil&lt;/i&gt;"));
        EXPECT_EQ(boxes.seen()[0].textFormat, Qt::RichText);
    }
}

TEST(ConnectionWindow, ShowErrorClosesThenReports) {
    // A QPointer is used because the window deletes itself once it is closed.
    QPointer<client::KelvamoorConnection> w = new client::KelvamoorConnection;
    bool endedWithError = false;
    QObject::connect(w, &client::KelvamoorConnection::ended,
                     [&](bool withError) { endedWithError = withError; });
    w->show();
    bool hiddenWhileBoxOpen = false, flagWhileBoxOpen = true;
    // The answer function runs while the box is open. There it records that the window is already
    // hidden and that withError is still false, so the flag is set only after the box.
    client::BoxSeam boxes([&](const client::BoxRequest&) {
        hiddenWhileBoxOpen = !w->isVisible();
        flagWhileBoxOpen = w->withError;
        return QMessageBox::Ok;
    });
    w->showError(client::Error("broker said no"));
    EXPECT_TRUE(hiddenWhileBoxOpen);
    EXPECT_FALSE(flagWhileBoxOpen);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].title, "Kelvamoor Client Error");
    EXPECT_EQ(boxes.seen()[0].text, "broker said no");
    EXPECT_EQ(boxes.seen()[0].textFormat, Qt::PlainText);
    EXPECT_TRUE(endedWithError);
    // Running the deferred deletions shows that showError ends with the window scheduled for
    // deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull()) << "a closed window with nothing pending deletes itself";
}

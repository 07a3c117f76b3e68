#include "client/connection/connection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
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

namespace {

// Answers the next modal message box with `button` and records its title and text.
struct BoxAnswer {
    QString title, text;
    bool seen = false;
};

void answerNextBox(QMessageBox::StandardButton button, BoxAnswer* record) {
    QTimer::singleShot(20, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return answerNextBox(button, record);
        record->seen = true;
        record->title = box->windowTitle();
        record->text = box->text();
        box->button(button)->click();
    });
}

} // namespace

TEST(ConnectionWindow, AnimationSweeps) {
    client::KelvamoorConnection w;
    w.startAnim();
    for (int i = 0; i < 49; ++i)
        w.updateAnim();
    EXPECT_EQ(w.progressBar->value(), 98);
    EXPECT_FALSE(w.progressBar->invertedAppearance());
    w.updateAnim();
    EXPECT_EQ(w.progressBar->value(), 0);
    EXPECT_TRUE(w.progressBar->invertedAppearance());
    for (int i = 0; i < 50; ++i)
        w.updateAnim();
    EXPECT_FALSE(w.progressBar->invertedAppearance());
    w.stopAnim();
}

TEST(ConnectionWindow, LooksAndCancel) {
    client::KelvamoorConnection w;
    EXPECT_EQ(w.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowTitle(), "VDI Connection");
    EXPECT_EQ(w.info->text(), "Connection to the workplace...");
    EXPECT_TRUE(w.cancelButton->isDefault());
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(w.pos(), client::KelvamoorConnection::placement(screen, w.size()));
    struct Case {
        QSize screen, window;
        QPoint expected;
    };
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
    w.startAnim();
    w.cancelButton->click();
    EXPECT_TRUE(w.isCanceled());
    EXPECT_FALSE(w.animTimer->isActive());
    EXPECT_FALSE(w.isVisible());
}

TEST(ConnectionWindow, GoUrlRefusals) {
    // The message names the broker only: a path may hold a ticket.
    const std::pair<const char*, const char*> cases[] = {
        {"daas://127.0.0.1:9/onlyticket", "daas://127.0.0.1:9"},
        {"daas://127.0.0.1:9", "daas://127.0.0.1:9"},
        {"daas://user:pw@127.0.0.1:9/tk", "daas://127.0.0.1:9"},
        {"daas:onlyone", "daas://"}};
    for (const auto& [url, shown] : cases) {
        QPointer<client::KelvamoorConnection> w = new client::KelvamoorConnection;
        try {
            w->goURL(url);
            ADD_FAILURE() << url;
        } catch (const client::Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Wrong url to connect: ") + shown);
        }
        EXPECT_FALSE(w->isVisible());
        delete w;
    }
}

TEST(ConnectionWindow, HostApproval) {
    QSettings().remove("endpoints");
    BoxAnswer box;
    answerNextBox(QMessageBox::No, &box);
    {
        client::KelvamoorConnection w;
        try {
            w.goURL("daas://127.0.0.1:9/tk/sc");
            ADD_FAILURE() << "a refused host must stop the connection";
        } catch (const client::Error& e) {
            EXPECT_STREQ(e.what(), "Host 127.0.0.1:9 was not approved");
        }
        EXPECT_FALSE(w.isVisible());
    }
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "ACCESS Warning");
    EXPECT_TRUE(box.text.contains("<b>127.0.0.1:9</b>"));
    EXPECT_FALSE(QSettings().contains("endpoints/127.0.0.1:9"));

    answerNextBox(QMessageBox::Yes, &box);
    EXPECT_TRUE(client::approveHost("127.0.0.1:9"));
    EXPECT_TRUE(QSettings().value("endpoints/127.0.0.1:9").toBool());
    box.seen = false;
    // Nor is it written again (a write locks and syncs the file before the window shows): a rewrite would
    // drop the comment.
    const QString file = QSettings().fileName();
    {
        QFile settings(file);
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write("; kept\n");
    }
    EXPECT_TRUE(client::approveHost("127.0.0.1:9")) << "an approved host is not asked again";
    EXPECT_FALSE(box.seen);
    {
        QFile settings(file);
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_TRUE(settings.readAll().endsWith("; kept\n"));
    }

    // Markup in a host never reaches the box as markup.
    answerNextBox(QMessageBox::No, &box);
    EXPECT_FALSE(client::approveHost("<i>evil</i>"));
    EXPECT_TRUE(box.text.contains("&lt;i&gt;evil&lt;/i&gt;"));
}

TEST(ConnectionWindow, ShowErrorClosesThenReports) {
    QPointer<client::KelvamoorConnection> w = new client::KelvamoorConnection;
    bool endedWithError = false;
    QObject::connect(w, &client::KelvamoorConnection::ended,
                     [&](bool withError) { endedWithError = withError; });
    w->show();
    BoxAnswer box;
    bool hiddenWhileBoxOpen = false, flagWhileBoxOpen = true;
    QTimer::singleShot(10, [&] {
        hiddenWhileBoxOpen = !w->isVisible();
        flagWhileBoxOpen = w->withError;
    });
    answerNextBox(QMessageBox::Ok, &box);
    w->showError(client::Error("broker said no"));
    EXPECT_TRUE(hiddenWhileBoxOpen);
    EXPECT_FALSE(flagWhileBoxOpen);
    EXPECT_EQ(box.title, "Kelvamoor Client Error");
    EXPECT_EQ(box.text, "broker said no");
    EXPECT_TRUE(endedWithError);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull()) << "a closed window with nothing pending deletes itself";
}

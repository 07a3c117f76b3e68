// The main window: its parts, the window state in the settings file, the close question, the tray menu and
// the way back from the tray; and the toolbar groups.

#include "desktop/support.h"

#include "client/app/boxseam.h"
#include "client/core/error.h"
#include "client/desktop/brokersgroup.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/toolbarspacer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

using client::BoxSeam;
using client::desktop::MainWindow;
using desktoptest::LogTail;

namespace {

// Each test in this fixture starts and ends with no settings file, so a window state stored by one
// test never reaches the next. make() builds a MainWindow from args_ and gives it a callback that
// always reports the same tray availability.
class Window : public ::testing::Test {
  protected:
    void SetUp() override { desktoptest::removeSettingsFile(); }
    void TearDown() override { desktoptest::removeSettingsFile(); }

    // The lambda captures `tray` by value, so the window gets one fixed answer for its whole life.
    // `fullscreen` is written into args_ on every call, and it defaults to false, so a later
    // make() without it starts windowed again.
    std::unique_ptr<MainWindow> make(bool tray, bool fullscreen = false) {
        args_.fullscreen = fullscreen;
        return std::make_unique<MainWindow>(args_, qApp, [tray] { return tray; });
    }
    // Reads the "MainWindow" section with null as the default. A null result therefore means the
    // window has not written its state yet, which the tests use to tell when a close or a hide
    // stored something.
    static client::store::Json mainWindowSection() {
        return client::store::Store().dict("MainWindow", nullptr);
    }
    // Answers the close question with `answer`; true when the window accepted the close.
    static bool closeAnswering(MainWindow& w, QMessageBox::StandardButton answer) {
        // The seam holds one queued answer and records every box that is asked. Exactly one
        // question is expected per close. The field checks are guarded, so if no box was recorded
        // only the count check fails and nothing is indexed past the end.
        BoxSeam seam({answer});
        const bool closed = w.close();
        EXPECT_EQ(seam.seen().size(), 1u);
        if (!seam.seen().empty()) {
            EXPECT_EQ(seam.seen()[0].kind, client::BoxKind::Question);
            EXPECT_EQ(seam.seen()[0].title, "Confirmation");
            EXPECT_EQ(seam.seen()[0].text, "Do you really want to leave?");
            EXPECT_EQ(seam.seen()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        }
        return closed;
    }

    client::Options args_;
};

} // namespace

// First start with no settings file and no tray. The window shows itself maximised, reports no
// tray, and logs two warnings: one for the missing tray and one for the settings read that found
// nothing.
TEST_F(Window, firstStartShowsTheMaximisedWindowWithItsParts) {
    // Created before the window so that warnings written during construction are captured.
    LogTail log;
    auto w = make(false);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isMaximized());
    EXPECT_EQ(w->objectName(), "MainWindow");
    EXPECT_EQ(w->windowTitle(), "Kelvamoor Client - v3.3.0.0");
    EXPECT_FALSE(w->windowIcon().isNull());
    ASSERT_NE(w->toolbar(), nullptr);
    EXPECT_EQ(w->toolbar()->objectName(), "Toolbar");
    EXPECT_EQ(w->toolbar()->actions().value(0), w->logo());
    EXPECT_EQ(w->logo()->text(), "Virtual Desktop Connection Manager");
    EXPECT_FALSE(w->logo()->icon().isNull());
    EXPECT_EQ(w->toolbar()->iconSize(), QSize(172, 26));
    EXPECT_FALSE(w->toolbar()->isMovable());
    EXPECT_FALSE(w->develoverGroup()->isActive()); // no developer start
    EXPECT_EQ(w->permanent()->parentWidget(), w->statusbar());
    EXPECT_EQ(w->permanent()->margin(), 2);
    EXPECT_NE(w->centralWidget(), nullptr);
    EXPECT_EQ(w->tray(), nullptr);
    // The inner handler checks the message and then rethrows, so EXPECT_THROW still sees a
    // client::Error.
    EXPECT_THROW(
        {
            try {
                w->getTray();
            } catch (const client::Error& e) {
                EXPECT_STREQ(e.what(), "Tray not available");
                throw;
            }
        },
        client::Error);
    const std::string text = log.text();
    EXPECT_NE(text.find("[WARNING] [client] System tray not available. Minimizing to tray is disabled."),
              std::string::npos);
    EXPECT_NE(text.find("[WARNING] [client] Error loding settings for MainWindow: "), std::string::npos);
    // Closing asks the question. The queued Yes answers it so the test does not stop at a modal
    // box.
    BoxSeam seam({QMessageBox::Yes});
    w->close();
}

TEST_F(Window, closeYesKeepsTheGeometryForTheNextStart) {
    const QRect placed(120, 90, 640, 480);
    {
        auto w = make(false);
        // Leaves the maximised first-start state, so the geometry stored on close is a plain one.
        w->showNormal();
        w->setGeometry(placed);
        EXPECT_FALSE(closeAnswering(*w, QMessageBox::No)); // No: nothing written, the window stays
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(mainWindowSection().is_null());

        EXPECT_TRUE(closeAnswering(*w, QMessageBox::Yes));
        EXPECT_FALSE(w->isVisible());
    }
    // Read only after the closing brace has destroyed the first window.
    const client::store::Json section = mainWindowSection();
    ASSERT_TRUE(section.is_object());
    for (const char* key : {"geometry", "state"}) {
        ASSERT_TRUE(section.contains(key)) << key;
        const std::string hex = section[key].get<std::string>();
        // Passes only when every character is a lowercase hex digit. For example "0a1f" passes,
        // while "0A1F" or "0x1f" would stop at the first character outside the set.
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    }

    auto again = make(false);
    EXPECT_FALSE(again->isVisible()); // a restored window waits for the entry to show it
    // Reports, for each stored key, whether restoring it worked.
    const client::desktop::WindowRestoreResult restored = again->readSettings();
    EXPECT_EQ(restored.geometry, true);
    EXPECT_EQ(restored.state, true);
    again->show();
    EXPECT_FALSE(again->isMaximized());
    // Only the size is compared, not the position.
    EXPECT_EQ(again->geometry().size(), placed.size());
    BoxSeam seam({QMessageBox::Yes});
    again->close();
}

// A stored geometry that cannot be restored makes the window fall back to maximised. readSettings
// then gives geometry false and leaves state unset, because the state key is never reached.
TEST_F(Window, unusableStoredGeometryStartsMaximised) {
    client::store::Store().set("MainWindow", "geometry", "00ff");
    auto w = make(false);
    EXPECT_TRUE(w->isMaximized());
    const client::desktop::WindowRestoreResult r = w->readSettings();
    EXPECT_EQ(r.geometry, false);
    EXPECT_FALSE(r.state.has_value()); // no "state" key: the read stopped there
    BoxSeam seam({QMessageBox::Yes});
    w->close();
}

// With a tray, the menu holds five entries. Show and Hide both start hidden, and each time the
// menu is about to open exactly one of them becomes visible, chosen by whether the window is
// shown.
TEST_F(Window, trayMenuOffersWhatFitsTheWindow) {
    auto w = make(true);
    ui::tray::SystemTrayIcon* tray = w->getTray();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible()); // always shown
    const QList<QAction*> menu = tray->menu()->actions();
    ASSERT_EQ(menu.size(), 5);
    EXPECT_EQ(menu[0], tray->actionShow);
    EXPECT_EQ(menu[1], tray->actionHide);
    EXPECT_TRUE(menu[2]->isSeparator());
    EXPECT_EQ(menu[3], tray->actionAbout);
    EXPECT_EQ(menu[4], tray->actionExit);
    EXPECT_EQ(tray->actionShow->text(), "Show");
    EXPECT_EQ(tray->actionHide->text(), "Hide");
    EXPECT_EQ(tray->actionExit->text(), "Exit");
    EXPECT_FALSE(tray->actionShow->isVisible());
    EXPECT_FALSE(tray->actionHide->isVisible());

    // Emitting the signal runs the handler that picks Show or Hide without opening a real menu.
    Q_EMIT tray->menu()->aboutToShow(); // the menu opens over a shown window
    EXPECT_FALSE(tray->actionShow->isVisible());
    EXPECT_TRUE(tray->actionHide->isVisible());

    // Unlike a close answered with No, hiding to the tray writes the MainWindow section.
    tray->actionHide->trigger(); // to the tray: hidden, state written
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(mainWindowSection().is_object());
    Q_EMIT tray->menu()->aboutToShow();
    EXPECT_TRUE(tray->actionShow->isVisible());
    EXPECT_FALSE(tray->actionHide->isVisible());

    // The double click brings the window back while the tray icon stays.
    Q_EMIT tray->onDoubleClick();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(tray->isVisible());
    BoxSeam seam({QMessageBox::Yes});
    w->close();
}

TEST_F(Window, minimisedToTheTrayComesBackUnminimisedInItsState) {
    auto w = make(true);
    ASSERT_TRUE(w->isMaximized());
    // The OR adds the minimised bit to the existing state, so the maximised bit stays set. The
    // double click must then clear only the minimised bit.
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    w->hide();
    ASSERT_FALSE(w->isVisible());
    ASSERT_TRUE(w->isMinimized());
    w->trayDoubleClick();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(w->isMaximized());
    BoxSeam seam({QMessageBox::Yes});
    w->close();
}

// A full-screen window closed with Yes stores nothing. It drops its tray pointer and has the tray
// deleted, and a later hide of the retired window writes nothing either.
TEST_F(Window, confirmedCloseRetiresTheTrayAndWritesNothingMore) {
    auto w = make(true, /*fullscreen=*/true);
    EXPECT_TRUE(w->isFullScreen());
    // The QPointer turns null once the tray object is destroyed, so the deletion can be watched
    // without holding a dangling pointer.
    QPointer<ui::tray::SystemTrayIcon> tray = w->getTray();
    EXPECT_TRUE(closeAnswering(*w, QMessageBox::Yes));
    EXPECT_TRUE(mainWindowSection().is_null()); // full screen: nothing stored
    EXPECT_EQ(w->tray(), nullptr);
    // The deletion is not checked at once but waited for, up to the limit given to waitFor.
    ASSERT_TRUE(desktoptest::waitFor([&] { return tray.isNull(); }, 2000)); // deleted, never shown again
    // Hides the window after the confirmed close to check that hiding no longer writes the
    // section.
    w->hide();
    EXPECT_TRUE(mainWindowSection().is_null());
}

// Two groups share one toolbar. Each adds a hidden separator when it is constructed. Buttons added
// to a group stay hidden until that group's show(). hide() affects only its own group, and clear()
// on the second group leaves its button and the toolbar's five actions in place.
TEST(ToolbarGroups, showAndHideTheirItemsTogether) {
    QToolBar toolbar;
    toolbar.resize(800, 40);
    toolbar.show();
    client::desktop::BrokersGroup first(&toolbar, &toolbar);
    client::desktop::BrokersGroup second(&toolbar, &toolbar);
    EXPECT_FALSE(first.isActive());
    ASSERT_EQ(first.actions().size(), 1);
    EXPECT_TRUE(first.actions()[0]->isSeparator());
    EXPECT_FALSE(first.actions()[0]->isVisible());

    auto* a = new QPushButton("A");
    auto* b = new QPushButton("B");
    first.addButton(a);
    first.addButton(b);
    auto* c = new QPushButton("C");
    second.addButton(c);
    EXPECT_FALSE(a->isVisible());

    first.show();
    second.show();
    // Lets the toolbar lay out its items so that their visibility reflects the group calls.
    QCoreApplication::processEvents(); // the toolbar lays its items out
    EXPECT_TRUE(first.isActive());
    EXPECT_TRUE(a->isVisible() && b->isVisible() && c->isVisible());
    const QList<QAction*> all = toolbar.actions();
    // Five actions: the two separators at indices 0 and 1, then a, b and c at 2, 3 and 4.
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(toolbar.widgetForAction(all[2]), a); // appended in order, after both separators
    EXPECT_EQ(toolbar.widgetForAction(all[3]), b);
    EXPECT_EQ(toolbar.widgetForAction(all[4]), c);

    first.hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(a->isVisible() || b->isVisible() || first.actions()[0]->isVisible());
    EXPECT_TRUE(c->isVisible()); // another group's items stay
    second.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(toolbar.actions().size(), 5);
}

// The spacer between the two labels takes the spare width. At 600 wide, "right" starts past 450.
// After resizing to 900 it starts past 750, so it follows the right end.
TEST(ToolbarGroups, spacerPushesLaterItemsToTheRightEnd) {
    QToolBar toolbar;
    toolbar.resize(600, 40);
    toolbar.addWidget(new QLabel("left"));
    toolbar.addWidget(new client::desktop::QToolBarSpacer(&toolbar));
    auto* right = new QLabel("right");
    toolbar.addWidget(right);
    toolbar.show();
    QCoreApplication::processEvents();
    EXPECT_GT(right->geometry().left(), 450);
    toolbar.resize(900, 40);
    QCoreApplication::processEvents();
    EXPECT_GT(right->geometry().left(), 750);
}

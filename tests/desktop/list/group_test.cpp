// The job-group toolbar group and the user menu on a toolbar of their own.

#include "client/core/config.h"
#include "client/desktop/servicesgroup.h"
#include "client/desktop/usersettings.h"
#include "listsupport.h"

#include <QAction>
#include <QMainWindow>
#include <QToolBar>

using namespace listtest;
using client::desktop::ServicesGroup;
using client::desktop::UserSettings;

namespace {

// The members are built in the order they are declared: the window, then its toolbar, then the
// group placed on both. The group's parent is the window, which deletes it with the window.
struct Toolbar {
    QMainWindow window;
    QToolBar* toolBar = window.addToolBar("main");
    ServicesGroup* group = new ServicesGroup(&window, toolBar);
    Toolbar() { window.show(); }
};

// Only the URL is filled in, so profiles can be told apart by it.
Profile named(const std::string& url) {
    auto p = std::make_shared<client::store::Settings>();
    p->url = url;
    return p;
}

} // namespace

TEST(ServicesGroup, StartsHiddenWithFiveEntriesAndNoTimer) {
    Toolbar bar;
    // The group puts five actions on the toolbar, and all of them stay hidden until show().
    ASSERT_EQ(bar.toolBar->actions().size(), 5);
    for (QAction* a : bar.toolBar->actions())
        EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(bar.group->timer->isActive());
    EXPECT_EQ(bar.group->refresh->text(), "Job group:");
    EXPECT_EQ(bar.group->refresh->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(bar.group->selected(), std::nullopt);
}

// groupChanged carries the first profile added under the chosen name, together with whether the
// change was automatic.
TEST(ServicesGroup, AnnouncesTheFirstProfileOfTheChosenGroupWithItsOrigin) {
    Toolbar bar;
    std::vector<std::pair<Profile, bool>> spy;
    QObject::connect(bar.group, &ServicesGroup::groupChanged,
                     [&spy](const Profile& p, bool automatic) { spy.emplace_back(p, automatic); });
    bar.group->reload(); // empty combo: nothing to announce
    EXPECT_EQ(spy.size(), 0u);

    const Profile first = named("http://first"), second = named("http://second");
    bar.group->addGroup("A", first);
    // A second profile under "A" adds no combo entry, so the two names give a count of 2 and "A"
    // still announces `first`.
    bar.group->addGroup("A", second);
    bar.group->addGroup("B", second);
    EXPECT_EQ(bar.group->services->count(), 2);

    bar.group->show();
    EXPECT_TRUE(bar.toolBar->actions()[1]->isVisible());
    bar.group->refresh->trigger();            // the label or F5
    Q_EMIT bar.group->services->activated(0); // choosing the current entry again
    bar.group->timer->start(1);               // the period runs out (one wait may see it run out again)
    // At least three are awaited because the 1 ms timer may fire more than once during a wait.
    ASSERT_TRUE(waitFor([&] { return spy.size() >= 3u; }));
    bar.group->hide();
    const bool expectedAuto[] = {false, false, true};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(spy[i].first, first);
        EXPECT_EQ(spy[i].second, expectedAuto[i]);
    }
    // hide() has stopped the timer.
    EXPECT_FALSE(bar.group->timer->isActive());

    bar.group->clear();
    EXPECT_EQ(bar.group->services->count(), 0);
    EXPECT_EQ(bar.group->selected(), std::nullopt);
}

TEST(ServicesGroup, ShowRestartsTheFullPeriod) {
    Toolbar bar;
    bar.group->show();
    // Shortening the interval shows that a second show() puts it back to the full period in
    // minutes from the config, converted to milliseconds.
    bar.group->timer->setInterval(10);
    bar.group->show();
    EXPECT_TRUE(bar.group->timer->isActive());
    EXPECT_EQ(bar.group->timer->interval(), int(client::config().UI_SERVICES_TIME_RELOAD * 60 * 1000));
}

TEST(UserMenu, ItemsAndRenaming) {
    QWidget parent;
    UserSettings menu(&parent);
    // Index 0 is the user's entry and carries no data; Disconnect is at 1 and About at 3; index 2
    // is not checked here.
    ASSERT_EQ(menu.count(), 4); // the About entry is on as shipped
    EXPECT_EQ(menu.itemText(0), "");
    EXPECT_EQ(menu.itemText(1), "Disconnect");
    EXPECT_EQ(menu.itemData(1).toInt(), UserSettings::ONCHANGE_DISCONNECT);
    EXPECT_EQ(menu.itemData(3).toInt(), UserSettings::ONCHANGE_ABOUT);
    EXPECT_FALSE(menu.itemData(0).isValid());

    menu.setDisplayName("Disconnect"); // a name equal to a command renames only the user's item
    menu.setDisplayName("bob");
    EXPECT_EQ(menu.itemText(0), "bob");
    EXPECT_EQ(menu.itemText(1), "Disconnect");

    // Once item 0's text no longer matches the stored name, renaming fails to find it: the name
    // stays "bob" and the lookup failure is logged.
    menu.setItemText(0, "changed behind its back");
    LogCapture::instance().clear();
    menu.setDisplayName("carol");
    EXPECT_EQ(menu.displayName, "bob");
    EXPECT_TRUE(LogCapture::instance().mentions("Wrong search index with displayName: carol"));
}

TEST(UserMenu, CommandsRunOnceAndTheUserIsShownAgain) {
    QWidget parent;
    UserSettings menu(&parent, "bob");
    int logouts = 0;
    QObject::connect(&menu, &UserSettings::logout, [&logouts] { ++logouts; });
    // Choosing Disconnect emits logout once and then selects the user's entry again.
    menu.setCurrentIndex(1);
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(menu.currentIndex(), 0);

    // Choosing About shows the about widget without signing out; the menu returns to index 0, so
    // choosing About again after hiding the widget shows it again.
    menu.setCurrentIndex(3);
    EXPECT_TRUE(menu.about->isVisible());
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(menu.currentIndex(), 0);
    menu.about->hide();
    menu.setCurrentIndex(3);
    EXPECT_TRUE(menu.about->isVisible());
    menu.about->hide();
}

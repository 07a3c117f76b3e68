// The "Add server" dialog: what the field lets a user type, when Ok is enabled, and the hand-over.

#include "client/desktop/serverconnection.h"
#include "client/tools/validate/validate.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using client::desktop::Failback;
using client::desktop::ServerConnection;
using client::store::Settings;

namespace {

QPushButton* ok(const ServerConnection& dialog) {
    return dialog.buttonBox()->button(QDialogButtonBox::Ok);
}

struct Handed {
    std::vector<Settings> profiles;
    Failback failback;
};

void record(ServerConnection& dialog, Handed& handed) {
    QObject::connect(&dialog, &ServerConnection::success, [&handed](const Settings& p, const Failback& f) {
        handed.profiles.push_back(p);
        handed.failback = f;
    });
}

} // namespace

TEST(ServerConnection, NewDialogIsHiddenEmptyFixedAndRefusesOk) {
    ServerConnection dialog;
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.objectName().isEmpty());
    EXPECT_EQ(dialog.windowTitle(), "Adding a new server");
    EXPECT_TRUE(dialog.address()->text().isEmpty());
    EXPECT_FALSE(ok(dialog)->isEnabled());
    EXPECT_EQ(dialog.address()->maxLength(), 105);
    EXPECT_EQ(dialog.minLength(), 3);
    EXPECT_EQ(dialog.regexp().pattern(), client::validate::HostSocket::REGEXP);

    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.width(), int(dialog.sizeHint().width() * 1.62));
    EXPECT_EQ(dialog.height(), dialog.sizeHint().height());
}

TEST(ServerConnection, OkFollowsTheLengthOnly) {
    ServerConnection dialog;
    dialog.display();
    struct Step {
        const char* typed;
        bool enabled;
    };
    // "10.0" is only the beginning of an address and still enables Ok.
    for (const Step& step : {Step{"ab", false}, Step{"abc", true}, Step{"ab", false}, Step{"10", false},
                             Step{"10.0", true}, Step{"", false}}) {
        dialog.address()->clear();
        QTest::keyClicks(dialog.address(), step.typed);
        EXPECT_EQ(dialog.address()->text(), step.typed);
        EXPECT_EQ(ok(dialog)->isEnabled(), step.enabled) << step.typed;
    }
}

// What a user can get into the field by typing: each keystroke that would leave no way to a complete
// host-and-port address is refused.
TEST(ServerConnection, TypingKeepsOnlyWhatCanBecomeAnAddress) {
    ServerConnection dialog;
    dialog.display();
    struct Case {
        QString typed, kept;
    };
    const QString longName = QString(110, 'a');
    for (const Case& c : {
             Case{"broker.example.com:8443", "broker.example.com:8443"},
             Case{"10.0.0.1:65535", "10.0.0.1:65535"},
             Case{"Broker.Example.com", "broker.example.com"}, // host names know no case
             Case{"my broker.example", "mybroker.example"},    // a space
             Case{"https://broker.example", "https:"},         // no scheme: the slash after the colon goes
             Case{"host.ab:65536", "host.ab:6553"},            // a port above 65535
             Case{longName, QString(105, 'a')},                // the 106th character
         }) {
        dialog.address()->clear();
        QTest::keyClicks(dialog.address(), c.typed);
        EXPECT_EQ(dialog.address()->text(), c.kept) << c.typed.toStdString();
    }
}

TEST(ServerConnection, OkHandsOnTheTypedTextInAFreshProfile) {
    ServerConnection dialog;
    Handed handed;
    record(dialog, handed);
    dialog.display();
    QTest::keyClicks(dialog.address(), "10.0.0");
    ok(dialog)->click();

    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(handed.profiles.size(), 1u);
    const Settings first = handed.profiles[0]; // a copy: the next hand-on grows the vector
    EXPECT_EQ(first.url, "10.0.0");            // unchanged, no scheme added
    EXPECT_TRUE(first.isSaved());
    EXPECT_EQ(first.login, "");
    ASSERT_TRUE(first.id && !first.id->empty());
    EXPECT_EQ(dialog.address()->text(), "10.0.0"); // kept for a failure

    // A second Ok with the same text hands on a new profile.
    dialog.show();
    ok(dialog)->click();
    ASSERT_EQ(handed.profiles.size(), 2u);
    EXPECT_NE(handed.profiles[1].id, first.id);
}

TEST(ServerConnection, TheFailbackBringsTheDialogBackWithItsText) {
    ServerConnection dialog;
    Handed handed;
    record(dialog, handed);
    dialog.display();
    QTest::keyClicks(dialog.address(), "broker.example");
    ok(dialog)->click();
    ASSERT_TRUE(handed.failback);
    ASSERT_FALSE(dialog.isVisible());

    handed.failback(client::Error("unreachable"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.address()->text(), "broker.example");
    EXPECT_TRUE(ok(dialog)->isEnabled());
    EXPECT_EQ(dialog.focusWidget(), dialog.address());

    // The next "Add server" starts empty again.
    dialog.reject();
    dialog.display();
    EXPECT_TRUE(dialog.address()->text().isEmpty());
    EXPECT_FALSE(ok(dialog)->isEnabled());
}

TEST(ServerConnection, CancelEscapeAndClosingHideAndEmpty) {
    ServerConnection dialog;
    Handed handed;
    record(dialog, handed);
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Cancel", [&] { dialog.buttonBox()->button(QDialogButtonBox::Cancel)->click(); }},
        {"Escape", [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }},
        {"close", [&] { dialog.close(); }},
    };
    for (const auto& [name, way] : ways) {
        dialog.display();
        EXPECT_EQ(dialog.focusWidget(), dialog.address()) << name;
        QTest::keyClicks(dialog.address(), "broker.example");
        way();
        EXPECT_FALSE(dialog.isVisible()) << name;
        EXPECT_TRUE(dialog.address()->text().isEmpty()) << name;
        EXPECT_FALSE(ok(dialog)->isEnabled()) << name;
    }
    EXPECT_TRUE(handed.profiles.empty());
}

// A callback kept by the receiver does nothing once the dialog is gone.
TEST(ServerConnection, AFailbackOutlivingTheDialogIsHarmless) {
    Handed handed;
    {
        ServerConnection dialog;
        record(dialog, handed);
        dialog.display();
        QTest::keyClicks(dialog.address(), "broker.example");
        ok(dialog)->click();
    }
    ASSERT_TRUE(handed.failback);
    handed.failback(client::Error("late"));
}

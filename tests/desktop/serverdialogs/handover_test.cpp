// "Add server" to sign-in: the address dialog hands its profile to the sign-in dialog, which comes back to
// the address dialog when the broker cannot be used.

#include "support.h"
#include "support/ports.h"

#include "client/desktop/serverconnection.h"
#include "client/desktop/serversettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace serverdialogs;
using client::desktop::ServerConnection;
using client::desktop::ServerSettings;

using kvmr::test::closedPort;

class HandoverTest : public BrokerTest {
  protected:
    HandoverTest() {
        QObject::connect(&address, &ServerConnection::success, &settings, &ServerSettings::edit);
    }
    // Types `text` into the opened address dialog (the field takes what a user could type) and presses Ok.
    void enter(const QString& text) {
        address.display();
        QTest::keyClicks(address.address(), text);
        address.buttonBox()->button(QDialogButtonBox::Ok)->click();
    }
    ServerSettings settings;
    ServerConnection address;
};

TEST_F(HandoverTest, AnUnreachableBrokerBringsTheAddressBack) {
    const QString typed = "127.0.0.1:" + QString::number(closedPort());
    enter(typed);
    ASSERT_EQ(boxes_.seen().size(), 1u);
    EXPECT_EQ(boxes_.seen()[0].title, "Connection error");
    EXPECT_FALSE(settings.isVisible());
    EXPECT_TRUE(address.isVisible());
    EXPECT_EQ(address.address()->text(), typed);
    EXPECT_TRUE(address.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_EQ(address.focusWidget(), address.address());
}

// A typed address becomes https; the test broker's plain listener is reached through a text the field would
// not let a user type.
TEST_F(HandoverTest, AReachableBrokerOpensTheSignInWithItsAuthenticators) {
    address.display();
    address.address()->setText(QString::fromStdString(broker().url()));
    address.buttonBox()->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(boxes_.seen().empty());
    EXPECT_FALSE(address.isVisible());
    ASSERT_TRUE(settings.isVisible());
    EXPECT_EQ(settings.url()->text().toStdString(), broker().url());
    EXPECT_EQ(settings.authenticator()->count(), 3);
    EXPECT_EQ(settings.focusWidget(), settings.comment());
    ASSERT_TRUE(settings.settings());
    EXPECT_TRUE(settings.settings()->isSaved());

    // The next "Add server" starts empty.
    address.display();
    EXPECT_TRUE(address.address()->text().isEmpty());
}

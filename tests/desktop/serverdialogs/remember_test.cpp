// "Remember user" through the platform's credential store: the Secret Service on a private session bus.

#include "support.h"

#include "client/core/config.h"
#include "client/desktop/serversettings.h"
#include "client/store/lcred/credential.h"
#include "client/store/profiles.h"

#include "fixtures/keyring/sessionbus.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace serverdialogs;
using client::desktop::ServerSettings;
using client::store::Settings;

class RememberTest : public BrokerTest {};

TEST_F(RememberTest, ARememberedPasswordReachesTheFileOnlyAsAToken) {
    kvmr::test::PrivateSessionBus bus;
    const std::string secret = "pa55-w\xc3\xb6rd";
    ServerSettings dialog;
    std::vector<Settings> announced;
    QObject::connect(&dialog, &ServerSettings::success, [&](const Settings& p) { announced.push_back(p); });
    dialog.edit(Settings(Json{{"url", broker().url()}}));
    QTest::keyClicks(dialog.login(), "bob");
    dialog.password()->setText(QString::fromStdString(secret)); // keyClicks types ASCII only
    dialog.remember()->setChecked(true);
    dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(announced.size(), 1u);

    const std::string raw = storetest::readText(configFile());
    EXPECT_EQ(raw.find("pa55"), std::string::npos) << raw;
    const Json saved = Json::parse(raw)[*announced[0].id];
    EXPECT_EQ(saved["login"], "bob");
    EXPECT_EQ(saved["remember"], true);
    EXPECT_NE(saved["password"], "");
    EXPECT_TRUE(client::lcred::Credential(client::config().APPLICATION_NAME)->getPassword("bob").has_value());

    // Read back, the profile opens its password again.
    const std::vector<Settings> listed = client::store::profiles();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].password, secret);
}

// A credential store that refuses the password: the user is told, and the profile is not kept as remembered
// (it would come back ticked with an empty password).
TEST_F(RememberTest, ARefusedPasswordIsToldAndNotRemembered) {
    kvmr::test::PrivateSessionBus bus(kvmr::test::PrivateSessionBus::Keyring::None);
    ServerSettings dialog;
    std::vector<Settings> announced;
    QObject::connect(&dialog, &ServerSettings::success, [&](const Settings& p) { announced.push_back(p); });
    dialog.edit(Settings(Json{{"url", broker().url()}}));
    QTest::keyClicks(dialog.login(), "bob");
    QTest::keyClicks(dialog.password(), "pw");
    dialog.remember()->setChecked(true);
    dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(announced.size(), 1u); // signed in all the same

    ASSERT_EQ(boxes_.seen().size(), 1u);
    EXPECT_EQ(boxes_.seen()[0].kind, client::BoxKind::Warning);
    EXPECT_TRUE(boxes_.seen()[0].text.startsWith("The password could not be kept"))
        << boxes_.seen()[0].text.toStdString();
    const std::vector<Settings> listed = client::store::profiles();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].remember, true);
    EXPECT_EQ(listed[0].password, "");
}

// Remembered passwords through the platform's own back-end: the Secret Service on a private session bus.

#include "storetest.h"

#include "client/core/config.h"
#include "client/store/lcred/credential.h"
#include "client/store/settings.h"
#include "client/store/store.h"

#include "fixtures/keyring/sessionbus.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace storetest;
using client::store::Settings;
using client::store::Store;
using kvmr::test::PrivateSessionBus;

TEST(SecretServiceProfiles, RememberedPasswordComesBackInAnotherProcess) {
    // Declared first so the private bus stays up through every step, the child process included.
    PrivateSessionBus bus;
    const fs::path file = Store::defaultConfigFile();
    // Start from a config file that holds no profiles.
    writeText(file, "{}");
    const std::string password = "s\xc3\xa9same \"'\\ 42";
    Settings profile(Json{{"url", "https://broker.example"},
                          {"login", "alice"},
                          {"password", password},
                          {"comment", "Office"},
                          {"remember", true}});
    profile.save();

    const std::string raw = readText(file);
    // The escaped form of the password must be absent from the raw file, while the stored password
    // field is not empty, so something other than the password is kept there.
    EXPECT_EQ(raw.find("s\\u00e9same"), std::string::npos) << raw;
    EXPECT_NE(readJson(file)[*profile.id]["password"], "");
    // The keyring holds a PSK under the login, for the application's name.
    auto psk = client::lcred::Credential(client::config().APPLICATION_NAME)->getPassword("alice");
    ASSERT_TRUE(psk.has_value());
    EXPECT_EQ(psk->size(), 88u);

    // A new process on the same bus and file lists the profile with its password.
    QProcess lister;
    lister.start(QString(KVMR_BINARY_DIR) + "/tests/store_child", {"list"});
    ASSERT_TRUE(lister.waitForFinished(30000));
    EXPECT_EQ(lister.exitCode(), 0) << lister.readAllStandardError().toStdString();
    // The child's listing must equal the saved profile as dump() gives it, password included.
    EXPECT_EQ(Json::parse(lister.readAllStandardOutput().toStdString()), profile.dump());
}

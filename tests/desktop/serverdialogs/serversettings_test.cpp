// The sign-in dialog against the test broker: its form, loading a profile with the broker's authenticators,
// when Ok may be pressed, signing in, and what reaches the settings file and the log.

#include "support.h"

#include "client/desktop/serversettings.h"
#include "support/lockholder.h"
#include "support/secrets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

using namespace serverdialogs;
using client::BoxKind;
using client::desktop::Failback;
using client::desktop::ServerSettings;
using client::store::Settings;

namespace {

// Returns the Ok button of the dialog's button box.
QPushButton* ok(const ServerSettings& dialog) {
    return dialog.buttonBox()->button(QDialogButtonBox::Ok);
}

// Collects the item texts in index order, so a comparison with a QStringList also checks their
// order.
QStringList items(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The given url overwrites any "url" already in `fields`. The Settings object is then built from
// the merged JSON.
Settings profile(const std::string& url, Json fields = Json::object()) {
    fields["url"] = url;
    return Settings(fields);
}

// Every profile the dialog announced.
struct Announced {
    // Appends each profile the dialog sends through success, in the order it was sent.
    explicit Announced(ServerSettings& dialog) {
        QObject::connect(&dialog, &ServerSettings::success,
                         [this](const Settings& p) { profiles.push_back(p); });
    }
    std::vector<Settings> profiles;
};

} // namespace

// Inherits broker(), boxes_ and the request and log helpers from BrokerTest.
class ServerSettingsTest : public BrokerTest {};

// The form has seven rows. The last row has no label and holds the button box.
TEST_F(ServerSettingsTest, TheFormHasItsRowsLimitsAndFixedSize) {
    ServerSettings dialog;
    EXPECT_EQ(dialog.objectName(), "server_setting");
    EXPECT_EQ(dialog.windowTitle(), "Profile update");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_FALSE(dialog.isVisible());

    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->rowCount(), 7);
    const std::vector<std::pair<QString, QWidget*>> rows = {{"Address", dialog.url()},
                                                            {"Comment", dialog.comment()},
                                                            {"Authentication", dialog.authenticator()},
                                                            {"Login", dialog.login()},
                                                            {"Password", dialog.password()},
                                                            {"Remember user", dialog.remember()},
                                                            {QString(), dialog.buttonBox()}};
    for (int row = 0; row < 7; ++row) {
        // Null for the label-less button row, which is why an empty QString is expected there.
        auto* label = form->itemAt(row, QFormLayout::LabelRole);
        EXPECT_EQ(label ? qobject_cast<QLabel*>(label->widget())->text() : QString(),
                  rows[size_t(row)].first);
        EXPECT_EQ(form->itemAt(row, QFormLayout::FieldRole)->widget(), rows[size_t(row)].second) << row;
    }

    for (QLineEdit* field : {dialog.login(), dialog.password()}) {
        EXPECT_EQ(field->maxLength(), 100);
        auto* validator = qobject_cast<const QRegularExpressionValidator*>(field->validator());
        ASSERT_NE(validator, nullptr);
        EXPECT_EQ(validator->regularExpression().pattern(), "^.{1,100}$");
        // Typing 101 characters leaves 100, because maxLength drops the last keystroke.
        QTest::keyClicks(field, QString(101, 'x'));
        EXPECT_EQ(field->text().size(), 100);
    }
    EXPECT_EQ(dialog.password()->echoMode(), QLineEdit::Password);
    // 32767 is QLineEdit's default maxLength, so the comment field sets no limit of its own.
    EXPECT_EQ(dialog.comment()->maxLength(), 32767); // unlimited
    EXPECT_FALSE(dialog.remember()->isChecked());
    EXPECT_TRUE(dialog.url()->text().isEmpty());

    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    // The width is the size hint's width times 1.62, truncated. For example, a hint of 300 gives
    // 486.
    EXPECT_EQ(dialog.width(), int(dialog.sizeHint().width() * 1.62));
}

// A profile with only null fields and no url. load() creates no API client and sends no request.
// It still empties the login that was typed before, and it takes over the profile's id.
TEST_F(ServerSettingsTest, AProfileWithoutAddressAsksNoBroker) {
    ServerSettings dialog;
    dialog.login()->setText("previous");
    Settings empty(
        Json{{"login", nullptr}, {"password", nullptr}, {"comment", nullptr}, {"remember", nullptr}});
    dialog.load(empty);
    EXPECT_EQ(dialog.api(), nullptr);
    EXPECT_TRUE(dialog.url()->text().isEmpty());
    EXPECT_EQ(dialog.authenticator()->count(), 0);
    for (QLineEdit* field : {dialog.login(), dialog.password(), dialog.comment()})
        EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(dialog.remember()->isChecked());
    EXPECT_EQ(dialog.id(), empty.id);
    EXPECT_TRUE(broker().requests().empty());
    EXPECT_TRUE(boxes_.seen().empty());
}

// The same dialog is loaded four times, and each time the broker's list is Internal, IP, LDAP. The
// stored auth selects an entry only on an exact match. "ldap" differs in case, "Gone" is not
// listed, and a missing auth all fall back to Internal.
TEST_F(ServerSettingsTest, LoadingListsTheAuthenticatorsAndPreselectsTheProfiles) {
    struct Case {
        std::optional<std::string> auth;
        QString current;
    };
    ServerSettings dialog;
    for (const Case& c : {Case{"LDAP", "LDAP"}, Case{"ldap", "Internal"}, Case{"Gone", "Internal"},
                          Case{std::nullopt, "Internal"}}) {
        Json fields = {{"login", "alice"}, {"password", "pw"}, {"comment", "Office"}, {"remember", true}};
        if (c.auth) fields["auth"] = *c.auth;
        dialog.load(profile(broker().url(), fields));
        EXPECT_EQ(items(dialog.authenticator()), QStringList({"Internal", "IP", "LDAP"}));
        EXPECT_EQ(dialog.authenticator()->currentText(), c.current) << c.auth.value_or("none");
        EXPECT_EQ(dialog.url()->text().toStdString(), broker().url());
        EXPECT_EQ(dialog.comment()->text(), "Office");
        EXPECT_TRUE(dialog.remember()->isChecked());
        EXPECT_TRUE(ok(dialog)->isEnabled());
    }
    // One list request per load, and nobody signed in.
    EXPECT_EQ(sent("/rest/kelvamoor/auth/list").size(), 4u);
    EXPECT_TRUE(logins().empty());
}

// A second load builds a new API client and refetches the list. The setAutoRun flag survives the
// reload.
TEST_F(ServerSettingsTest, ASecondProfileReplacesClientAndList) {
    ServerSettings dialog;
    dialog.setAutoRun();
    dialog.load(profile(broker().url()));
    const auto firstClient = dialog.api();

    // The list route is changed, so a single "Other" entry proves the second load asked the broker
    // again.
    broker().setRoutes(
        {{"GET /rest/kelvamoor/auth/list", reply({{"result", {{{"auth", "Other"}, {"type", "x"}}}}})}});
    dialog.load(profile(broker().url()));
    EXPECT_NE(dialog.api(), firstClient);
    EXPECT_EQ(items(dialog.authenticator()), QStringList({"Other"}));
    EXPECT_TRUE(dialog.isAutoRun());
}

// Without a scheme the address is shown as the broker client normalises it, and the broker's certificate is
// verified: the test broker's self-signed one is refused.
TEST_F(ServerSettingsTest, AnAddressWithoutSchemeIsVerifiedHttps) {
    TestBroker tls({/*tls=*/true});
    ServerSettings dialog;
    const std::string address = "127.0.0.1:" + std::to_string(tls.tlsPort());
    EXPECT_THROW(dialog.load(profile(address)), client::Error);
    EXPECT_EQ(dialog.url()->text().toStdString(), "https://" + address);
    EXPECT_EQ(dialog.dump()["url"], "https://" + address);
    EXPECT_EQ(dialog.authenticator()->count(), 0);
    EXPECT_TRUE(tls.requests().empty());
}

// An address with a password in it, typed into "Add server", given on the command line or stored in a
// profile, is refused before any request: told without the password, handed back, and nothing announced for
// storing. Also behind a slash too few or too many, which the HTTP transfer reads as user information.
TEST_F(ServerSettingsTest, AnAddressWithUserInformationIsRefused) {
    // For each of the three slash forms, the address carries a user name and password. The dialog
    // shows one box with the user information replaced by "*****", hands the same text to the
    // failback, stays hidden, announces nothing and sends no request.
    const std::string& password = kvmr::test::secrets::ADDRESS_PASSWORD;
    const std::string hostPort = "127.0.0.1:" + std::to_string(broker().port());
    for (const std::string slashes : {"//", "/", "///"}) {
        SCOPED_TRACE(slashes);
        // boxes_ belongs to the fixture and is shared by every pass, so it is emptied for each
        // one.
        boxes_.clear();
        ServerSettings dialog;
        Announced announced(dialog);
        std::vector<std::string> handedBack;
        dialog.edit(profile("http:" + slashes + "someone:" + password + "@" + hostPort),
                    [&](const std::exception& e) { handedBack.push_back(e.what()); });
        const std::string text = "Wrong URL: http:" + slashes + "*****@" + hostPort +
                                 " (a broker address may hold no user name or password)";
        ASSERT_EQ(boxes_.seen().size(), 1u);
        EXPECT_EQ(boxes_.seen()[0].title, "Connection error");
        EXPECT_EQ(boxes_.seen()[0].text.toStdString(), text);
        EXPECT_EQ(handedBack, std::vector<std::string>{text});
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.url()->text().toStdString().find(password), std::string::npos);
        EXPECT_TRUE(announced.profiles.empty());
        EXPECT_TRUE(broker().requests().empty());
    }
    // Checks every log line of all three passes, not only the box texts.
    for (const std::string& line : allLogLines())
        EXPECT_EQ(line.find(password), std::string::npos) << line;
}

// The address is shown whole, its end (the port) included: the dialog grows for a long one and stays as wide
// as it was for a short one.
TEST_F(ServerSettingsTest, TheAddressIsShownWhole) {
    // A short address and a long one ending in ":8443". For each, the address field must be at
    // least as wide as its own size hint, so the whole text fits, and the dialog must stay
    // fixed-size and no narrower than at the start.
    ServerSettings dialog;
    const int first = dialog.width();
    for (const std::string& address :
         {broker().url(), broker().url() + "/" + std::string(100, 'p') + ":8443"}) {
        SCOPED_TRACE(address);
        try {
            // The long address has no list route behind it, so its load throws and the error is
            // swallowed to go on with the size checks.
            dialog.load(profile(address)); // the long one has no authenticator list behind it
        } catch (const client::Error&) {
        }
        dialog.show();
        EXPECT_EQ(dialog.url()->text().toStdString(), address);
        EXPECT_GE(dialog.url()->width(), dialog.url()->sizeHint().width());
        EXPECT_GE(dialog.width(), first);
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()); // still not resized by hand
        dialog.hide();
    }
}

// A closed port and a certificate that fails the checks are told apart, for the user and in the log.
TEST_F(ServerSettingsTest, AClosedPortAndAnUntrustedCertificateAreToldApart) {
    // A TLS broker serves the certificate case. The "ssl" key is removed from the application's
    // QSettings so that the certificate question is asked as on a fresh start.
    TestBroker tls({/*tls=*/true});
    QSettings().remove("ssl");
    int closed = 0;
    {
        // Listening on port 0 lets the system pick a free port. The server closes at the end of
        // the block, so nothing listens there afterwards.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        closed = server.serverPort();
    }
    struct Case {
        std::string url;
        std::vector<std::string> titles; // of the boxes, in order
        std::string text;                // the beginning of the last box's text
        std::string logged;              // the beginning of a warning line
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed),
         {"Connection error"},
         "Error accessing. Check network connection settings.",
         "Request failed: "},
        // The certificate question first; declined, the error names the certificate.
        {tls.tlsUrl(),
         {"SSL Warning", "Connection error"},
         "The certificate of " + tls.tlsUrl() + " is not trusted: ",
         "Request failed: The certificate of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        boxes_.clear();
        kvmr::test::LogCapture::instance().clear();
        ServerSettings dialog;
        dialog.edit(profile(c.url), [](const std::exception&) {});
        // The closed port gives one box. The certificate case gives the question first and then
        // the error.
        ASSERT_EQ(boxes_.seen().size(), c.titles.size());
        for (size_t i = 0; i < c.titles.size(); ++i)
            EXPECT_EQ(boxes_.seen()[i].title.toStdString(), c.titles[i]);
        // rfind with position 0 tests whether the text starts with the expected prefix.
        EXPECT_EQ(boxes_.seen().back().text.toStdString().rfind(c.text, 0), 0u)
            << boxes_.seen().back().text.toStdString();
        const auto warnings = kvmr::test::LogCapture::instance().messages(client::log::WARNING);
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                [&](const std::string& w) { return w.rfind(c.logged, 0) == 0; }));
    }
    // Neither case got as far as a request that reached the TLS broker.
    EXPECT_TRUE(tls.requests().empty());
}

// The connection mode's certificate question: approved once for the broker's host and port, it is
// remembered, and the sign-in goes on against that certificate only.
TEST_F(ServerSettingsTest, ASelfSignedBrokerApprovedOnceIsRemembered) {
    // The first dialog approves the certificate with Yes and signs in without a second question. A
    // fresh dialog on the same host and port then gets its three authenticators with no box at
    // all. Only the first dialog sent a login.
    TestBroker tls({/*tls=*/true});
    tls.setRoutes(acceptingBroker());
    QSettings().remove("ssl");
    {
        client::BoxSeam approve({QMessageBox::Yes});
        ServerSettings dialog;
        Announced announced(dialog);
        dialog.edit(profile(tls.tlsUrl()));
        ASSERT_EQ(approve.seen().size(), 1u);
        EXPECT_EQ(approve.seen()[0].title, "SSL Warning");
        EXPECT_EQ(approve.seen()[0].kind, BoxKind::Warning);
        EXPECT_EQ(dialog.authenticator()->count(), 3);
        QTest::keyClicks(dialog.login(), "bob");
        QTest::keyClicks(dialog.password(), "pw");
        ok(dialog)->click();
        EXPECT_EQ(approve.seen().size(), 1u);
        EXPECT_EQ(announced.profiles.size(), 1u);
    }
    client::BoxSeam none;
    ServerSettings dialog;
    dialog.edit(profile(tls.tlsUrl()));
    EXPECT_TRUE(none.seen().empty());
    EXPECT_EQ(dialog.authenticator()->count(), 3);
    size_t logins = 0;
    for (const auto& request : tls.requests())
        logins += request["path"] == "/rest/auth/login";
    EXPECT_EQ(logins, 1u);
}

// Ok is enabled only when both login and password are non-empty and an authenticator list is
// loaded. check() gives the same answer as the button.
TEST_F(ServerSettingsTest, OkNeedsLoginPasswordAndAnAuthenticator) {
    ServerSettings dialog;
    dialog.load(profile(broker().url()));
    struct Case {
        QString login, password;
        bool enabled;
    };
    for (const Case& c :
         {Case{"a", "b", true}, Case{"", "b", false}, Case{"a", "", false}, Case{"", "", false}}) {
        dialog.login()->setText(c.login);
        dialog.password()->setText(c.password);
        EXPECT_EQ(ok(dialog)->isEnabled(), c.enabled)
            << c.login.toStdString() << "/" << c.password.toStdString();
        EXPECT_EQ(dialog.check(), c.enabled);
    }
    // With the list gone, no text enables Ok.
    dialog.login()->setText("a");
    dialog.password()->setText("b");
    // clear() drops the loaded list. The texts "a" and "b" stay, yet Ok turns off.
    dialog.clear();
    EXPECT_FALSE(dialog.check());
    EXPECT_FALSE(ok(dialog)->isEnabled());
}

// dump() gives auth as null until a list is loaded, whatever is typed. After load it returns seven
// keys: id, url, login and password come from the profile, comment and remember come from the
// edits, and auth is the selected "LDAP".
TEST_F(ServerSettingsTest, DumpGivesTheSevenFieldsOfTheForm) {
    ServerSettings dialog;
    Settings loaded = profile(broker().url(), {{"login", "alice"}, {"password", "pw"}, {"auth", "LDAP"}});
    // Before any list, there is no authenticator to name.
    dialog.login()->setText("x");
    EXPECT_EQ(dialog.dump()["auth"], nullptr);

    dialog.load(loaded);
    dialog.comment()->setText("Office");
    dialog.remember()->setChecked(true);
    const Json record = dialog.dump();
    EXPECT_EQ(record, (Json{{"id", *loaded.id},
                            {"url", broker().url()},
                            {"login", "alice"},
                            {"password", "pw"},
                            {"comment", "Office"},
                            {"auth", "LDAP"},
                            {"remember", true}}));
}

// edit() shows the form with focus on the comment. Ok sends one login with username, password and
// auth, hides the form, and announces a profile that keeps the fresh id and ssl_verify true.
TEST_F(ServerSettingsTest, OkSignsInSavesAndAnnounces) {
    ServerSettings dialog;
    Announced announced(dialog);
    Settings fresh = profile(broker().url());
    dialog.edit(fresh, [](const std::exception&) { FAIL() << "no failure expected"; });
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), dialog.comment()); // a new server still needs a name

    dialog.comment()->setText("Office");
    dialog.authenticator()->setCurrentText("LDAP");
    QTest::keyClicks(dialog.login(), "alice");
    QTest::keyClicks(dialog.password(), "pw");
    ok(dialog)->click();

    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0]["json"],
              (nlohmann::json{{"username", "alice"}, {"password", "pw"}, {"auth", "LDAP"}}));
    ASSERT_EQ(announced.profiles.size(), 1u);
    const Settings& signedIn = announced.profiles[0];
    EXPECT_EQ(signedIn.id, fresh.id);
    EXPECT_EQ(signedIn.url, broker().url());
    EXPECT_EQ(signedIn.login, "alice");
    EXPECT_EQ(signedIn.password, "pw");
    EXPECT_EQ(signedIn.auth, "LDAP");
    EXPECT_EQ(signedIn.comment, "Office");
    EXPECT_TRUE(signedIn.ssl_verify);

    // Not remembered: the file keeps the profile without login and password.
    const Json file = storetest::readJson(configFile());
    // The profile id is listed under desktop.profiles and keeps its auth. Its login and password
    // are stored empty because "remember" is off.
    EXPECT_EQ(file["desktop"]["profiles"], Json::array({*fresh.id}));
    EXPECT_EQ(file[*fresh.id]["login"], "");
    EXPECT_EQ(file[*fresh.id]["password"], "");
    EXPECT_EQ(file[*fresh.id]["auth"], "LDAP");
    EXPECT_TRUE(boxes_.seen().empty());
    const auto infos = kvmr::test::LogCapture::instance().messages(client::log::INFO);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Login alice authentication is successful, auth: LDAP"),
              infos.end());
}

// Another process keeping the settings file locked: the sign-in is not announced as a saved profile, and
// the box says why.
TEST_F(ServerSettingsTest, ASaveTheSettingsLockRefusesIsShownAndNotAnnounced) {
    ServerSettings dialog;
    Announced announced(dialog);
    dialog.edit(profile(broker().url(), {{"login", "alice"}, {"password", "pw"}}));
    // Another holder takes a whole-file lock on "<settings file>.lock". Ok then shows a critical
    // box naming the file, announces nothing, and does not create the settings file.
    kvmr::test::LockHolder holder(configFile().string() + ".lock", kvmr::test::LockHolder::Kind::WholeFile);
    ASSERT_TRUE(holder.locked());
    ok(dialog)->click();

    ASSERT_EQ(boxes_.seen().size(), 1u);
    EXPECT_EQ(boxes_.seen()[0].kind, BoxKind::Critical);
    EXPECT_EQ(boxes_.seen()[0].text,
              QString::fromStdString("Cannot lock settings file " + configFile().string() +
                                     ": another process holds it"));
    EXPECT_TRUE(announced.profiles.empty());
    EXPECT_FALSE(std::filesystem::exists(configFile()));
}

// A stored ssl_verify of false is carried into the announced profile.
TEST_F(ServerSettingsTest, AStoredProfileKeepsItsTlsChoice) {
    ServerSettings dialog;
    Announced announced(dialog);
    dialog.edit(profile(broker().url(), {{"login", "a"}, {"password", "b"}, {"ssl_verify", false}}));
    ok(dialog)->click();
    ASSERT_EQ(announced.profiles.size(), 1u);
    EXPECT_FALSE(announced.profiles[0].ssl_verify);
}

// The login route always answers "error". Each Ok sends another login and raises another critical
// box, while the form and its texts stay for the next try. Cancel then empties the profile, id,
// client and list but keeps the login text.
TEST_F(ServerSettingsTest, ARefusedSignInKeepsTheFormForAnotherTry) {
    broker().setRoutes({{"GET /rest/kelvamoor/auth/list", reply({{"result", authenticators()}})},
                        {"POST /rest/auth/login", reply({{"result", "error"}})}});
    ServerSettings dialog;
    Announced announced(dialog);
    dialog.edit(profile(broker().url(), {{"login", "alice"}, {"password", "wrong"}}));
    ok(dialog)->click();

    ASSERT_EQ(boxes_.seen().size(), 1u);
    EXPECT_EQ(boxes_.seen()[0].kind, BoxKind::Critical);
    EXPECT_EQ(boxes_.seen()[0].title, "Error");
    EXPECT_EQ(boxes_.seen()[0].text, "Authentication is failed");
    EXPECT_NE(
        std::find(errors().begin(), errors().end(), "Login alice authentication is failed, auth: Internal"),
        errors().end());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.login()->text(), "alice");
    EXPECT_EQ(dialog.password()->text(), "wrong");
    EXPECT_TRUE(announced.profiles.empty());

    ok(dialog)->click();
    EXPECT_EQ(logins().size(), 2u);
    EXPECT_EQ(boxes_.seen().size(), 2u);

    // Cancel afterwards forgets the profile and the list but keeps the texts.
    dialog.buttonBox()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.settings());
    EXPECT_FALSE(dialog.id());
    EXPECT_EQ(dialog.api(), nullptr);
    EXPECT_EQ(dialog.authenticator()->count(), 0);
    EXPECT_EQ(dialog.login()->text(), "alice");
    EXPECT_TRUE(announced.profiles.empty());
}

// The IP authenticator sends the client's own address and no password, even right after an attempt that
// sent one.
TEST_F(ServerSettingsTest, AnIpSignInSendsNoPassword) {
    // The login route holds two replies, used in turn: the first attempt is refused and the second
    // is accepted.
    broker().setRoutes({{"GET /rest/kelvamoor/auth/list", reply({{"result", authenticators()}})},
                        {"POST /rest/auth/login", Json::array({reply({{"result", "error"}}),
                                                               reply({{"result", "ok"}, {"token", "T"}})})}});
    ServerSettings dialog;
    Announced announced(dialog);
    dialog.edit(profile(broker().url(), {{"login", "alice"}, {"password", "s3cret"}, {"auth", "LDAP"}}));
    ok(dialog)->click(); // refused
    ASSERT_EQ(logins().size(), 1u);

    dialog.authenticator()->setCurrentText("IP");
    ok(dialog)->click();
    ASSERT_EQ(logins().size(), 2u);
    const nlohmann::json body = logins()[1]["json"];
    EXPECT_EQ(body["password"], nullptr);
    EXPECT_EQ(body["auth"], "IP");
    // With IP the username sent is the API client's hostbyname(), not the typed login.
    EXPECT_EQ(body["username"], dialog.api()->hostbyname());
    ASSERT_EQ(announced.profiles.size(), 1u);
    EXPECT_EQ(announced.profiles[0].login, "alice"); // the form's texts, not what was sent
    EXPECT_EQ(announced.profiles[0].password, "s3cret");
    EXPECT_EQ(announced.profiles[0].auth, "IP");
}

// Failures of loading: shown under "Connection error", then handed to the failback; the form stays hidden.
TEST_F(ServerSettingsTest, LoadFailuresAreShownThenHandedBack) {
    // Each case sets a list reply. An empty list, a null result and a string result all give
    // "Authenticator list is None". A record without "auth" is named separately, and an HTTP 500
    // reply gives "Internal Server Error". Each text is shown once and then handed to the failback
    // unchanged.
    struct Case {
        const char* name;
        Json listReply;
        QString text;
    };
    const std::vector<Case> cases = {
        {"empty list", reply({{"result", Json::array()}}), "Authenticator list is None"},
        {"no result", reply({{"result", nullptr}}), "Authenticator list is None"},
        {"not a list", reply({{"result", "Internal"}}), "Authenticator list is None"},
        {"record without auth", reply({{"result", {{{"type", "x"}}}}}),
         "Wrong authenticator record in the list"},
        {"broker error", Json{{"status", 500}, {"json", {{"error", "boom"}}}}, "Internal Server Error"},
    };
    for (const Case& c : cases) {
        broker().setRoutes({{"GET /rest/kelvamoor/auth/list", c.listReply}});
        boxes_.clear();
        ServerSettings dialog;
        std::vector<std::string> handedBack;
        dialog.edit(profile(broker().url()),
                    [&](const std::exception& e) { handedBack.push_back(e.what()); });
        ASSERT_EQ(boxes_.seen().size(), 1u) << c.name;
        EXPECT_EQ(boxes_.seen()[0].title, "Connection error") << c.name;
        EXPECT_EQ(boxes_.seen()[0].text, c.text) << c.name;
        EXPECT_EQ(handedBack, std::vector<std::string>({c.text.toStdString()})) << c.name;
        EXPECT_FALSE(dialog.isVisible()) << c.name;
        EXPECT_EQ(dialog.authenticator()->count(), 0) << c.name;
    }
}

// The list reply is delayed and the pending request is cancelled. The cancel counts as no failure:
// no box, no failback call, and the form stays hidden.
TEST_F(ServerSettingsTest, CancellingTheListRequestShowsNothing) {
    broker().setRoutes(
        {{"GET /rest/kelvamoor/auth/list", {{"delay", 5}, {"json", {{"result", authenticators()}}}}}});
    ServerSettings dialog;
    CancelNextRequest cancel;
    bool handedBack = false;
    dialog.edit(profile(broker().url()), [&](const std::exception&) { handedBack = true; });
    EXPECT_TRUE(cancel.done());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(handedBack);
    EXPECT_TRUE(boxes_.seen().empty());
}

// A cancelled login leaves the form shown and nothing announced or boxed.
TEST_F(ServerSettingsTest, CancellingTheSignInKeepsTheForm) {
    broker().setRoutes(
        {{"GET /rest/kelvamoor/auth/list", reply({{"result", authenticators()}})},
         {"POST /rest/auth/login", {{"delay", 5}, {"json", {{"result", "ok"}, {"token", "T"}}}}}});
    ServerSettings dialog;
    Announced announced(dialog);
    dialog.edit(profile(broker().url(), {{"login", "a"}, {"password", "b"}}));
    CancelNextRequest cancel;
    ok(dialog)->click();
    EXPECT_TRUE(cancel.done());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(announced.profiles.empty());
    EXPECT_TRUE(boxes_.seen().empty());
}

// A sign-in that cannot start is a failure like any other, never a crash.
TEST_F(ServerSettingsTest, SignInWithoutClientOrAuthenticatorFailsPlainly) {
    // accept_s() returns false with one box titled "Error" when no address was loaded, when the
    // address is empty, or when the authenticator list is emptied after loading.
    struct Case {
        const char* name;
        std::function<void(ServerSettings&)> prepare;
        QString text;
    };
    const std::vector<Case> cases = {
        {"nothing loaded", [](ServerSettings&) {}, "Server address is not set"},
        {"no address", [](ServerSettings& d) { d.load(profile("")); }, "Server address is not set"},
        {"list gone",
         [](ServerSettings& d) {
             d.load(profile(broker().url()));
             d.authenticator()->clear();
         },
         "Authenticator is not selected"},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        ServerSettings dialog;
        Announced announced(dialog);
        c.prepare(dialog);
        // "unsent" marks these attempts, so the broker log can be searched for them by name.
        dialog.login()->setText("unsent");
        dialog.password()->setText("b");
        EXPECT_FALSE(dialog.accept_s()) << c.name;
        ASSERT_EQ(boxes_.seen().size(), 1u) << c.name;
        EXPECT_EQ(boxes_.seen()[0].title, "Error") << c.name;
        EXPECT_EQ(boxes_.seen()[0].text, c.text) << c.name;
        EXPECT_TRUE(announced.profiles.empty()) << c.name;
    }
    // A sign-in the test before cancelled may reach the broker's log only now: none of this one's.
    const auto sent = logins();
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const nlohmann::json& login) {
        return login["json"]["username"] == "unsent";
    }));
}

// With setAutoRun and both texts present, edit() signs in without showing the form. With an empty
// password the form is shown instead: focus goes to the password when remember is true and to the
// login otherwise, and no further login is sent.
TEST_F(ServerSettingsTest, AutomaticSignInSkipsTheFormOnlyWithBothTexts) {
    ServerSettings dialog;
    Announced announced(dialog);
    dialog.setAutoRun();
    dialog.edit(profile(broker().url(), {{"login", "alice"}, {"password", "pw"}, {"remember", true}}));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(announced.profiles.size(), 1u);
    EXPECT_EQ(logins().size(), 1u);

    struct Case {
        bool remember;
        QLineEdit* (ServerSettings::*focus)() const;
    };
    for (const Case& c : {Case{true, &ServerSettings::password}, Case{false, &ServerSettings::login}}) {
        // The same dialog is reused, so the auto-run flag set earlier still applies to every pass.
        dialog.edit(
            profile(broker().url(), {{"login", "alice"}, {"password", ""}, {"remember", c.remember}}));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), (dialog.*c.focus)());
        dialog.reject();
    }
    EXPECT_EQ(logins().size(), 1u);
    EXPECT_EQ(announced.profiles.size(), 1u);
}

// A refused automatic sign-in falls back to showing the form, with the single error box.
TEST_F(ServerSettingsTest, AFailedAutomaticSignInShowsTheForm) {
    broker().setRoutes({{"GET /rest/kelvamoor/auth/list", reply({{"result", authenticators()}})},
                        {"POST /rest/auth/login", reply({{"result", "error"}})}});
    ServerSettings dialog;
    dialog.setAutoRun();
    dialog.edit(profile(broker().url(), {{"login", "alice"}, {"password", "pw"}}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(boxes_.seen().size(), 1u);
}

// The desktop list loads a command-line profile, marks it unsaved and signs it in: nothing is written.
TEST_F(ServerSettingsTest, ACommandLineProfileIsNeverSaved) {
    // The file starts as "{}". A profile marked unsaved is loaded and then edited with no
    // argument, so edit() works on the loaded profile. It is announced, and the file text stays
    // exactly "{}".
    storetest::writeText(configFile(), "{}");
    Settings commandLine = profile(broker().url(), {{"login", "u"}, {"password", "pw"}, {"remember", true}});
    commandLine.setSaved(false);
    ServerSettings dialog;
    Announced announced(dialog);
    dialog.load(commandLine);
    dialog.setAutoRun();
    dialog.edit();
    ASSERT_EQ(announced.profiles.size(), 1u);
    EXPECT_EQ(storetest::readText(configFile()), "{}");
}

TEST_F(ServerSettingsTest, NoLogLineShowsThePassword) {
    const std::string secret = "Zq7-unusual-Pw";
    ServerSettings dialog;
    dialog.edit(profile(broker().url(), {{"login", "alice"}, {"password", secret}}));
    dialog.password()->clear();
    // Typed with keyClicks so the password-change handler runs and logs its debug line.
    QTest::keyClicks(dialog.password(), QString::fromStdString(secret));
    ok(dialog)->click();
    ASSERT_EQ(logins().size(), 1u);
    // No line may hold the password or even its first three characters.
    for (const std::string& line : allLogLines()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("Zq7"), std::string::npos) << line;
    }
    const auto debug = kvmr::test::LogCapture::instance().messages(client::log::DEBUG);
    // The password change is logged only as "*****", while the login change is logged in clear.
    EXPECT_NE(std::find(debug.begin(), debug.end(), "passwordChangedEvent : *****"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "loginChangedEvent : alice"), debug.end());
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& l) {
        return l.rfind("Load: <client.store.Settings object at 0x", 0) == 0;
    }));
}

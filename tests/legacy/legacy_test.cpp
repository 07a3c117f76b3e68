// The legacy login window and dialog against the scripted test broker: authenticators and input checks,
// sign-in by password, address and card (through a scripted reader), sign-out, services, connect.

#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "nfc/fakelibnfc.h"
#include "support/logcapture.h"
#include "support/secrets.h"
#include "support/tempdir.h"

#include "client/app/boxseam.h"
#include "client/core/log.h"
#include "client/legacy/constants.h"
#include "client/legacy/desktopclient.h"
#include "client/legacy/legacywindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

#include <filesystem>
#include <sstream>
#include <fstream>

using client::legacy::LoginController;
using client::legacy::WindowController;
using nlohmann::json;
using Lines = std::vector<std::string>;
using kvmr::test::LogCapture;

namespace {

using conntest::reply;
using conntest::transportForm;

// One authenticator for each sign-in the window handles: typed password, address and card. Their
// order gives the indexes 0, 1 and 2 that the tests select.
const json kAuths = json::array({{{"auth", "Internal"}, {"type", "InternalDBAuth"}},
                                 {{"auth", "Address"}, {"type", "IPAuth"}},
                                 {{"auth", "Card"}, {"type", "NFCDemoAuth"}}});
// Two services. The second has two transports, and the connect tests serve the enable route only
// for its first one, p2/t2.
const json kServices =
    json::array({{{"id", "p1"}, {"name", "Office"}, {"transports", {{{"id", "t1"}}}}},
                 {{"id", "p2"}, {"name", "Lab"}, {"transports", {{{"id", "t2"}}, {{"id", "t3"}}}}}});

// Each test starts with an empty log capture and the default broker routes. `reader` is the fake
// card library that every window built in the test shares.
class Legacy : public ::testing::Test {
  protected:
    void SetUp() override {
        LogCapture::instance().clear();
        broker.setRoutes(routes());
    }

    // The default routes with `extra` merged on top. json::update overwrites keys present in both,
    // so a test replaces only the routes it varies and keeps the rest.
    json routes(json extra = json::object()) {
        json r = {{"GET /rest/kelvamoor/auth/list", reply({{"result", kAuths}})},
                  {"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "T1"}})},
                  {"POST /rest/auth/logout", reply({{"result", "ok"}})},
                  {"GET /rest/connection", reply({{"result", kServices}})}};
        r.update(extra);
        return r;
    }

    // The legacy window with `reader` as the card reader.
    struct Window {
        // The member order matters: `legacy` is built first from the setup, and `widget` and
        // `controller` then refer into it.
        Window(const std::string& address, client::nfc::Library& reader)
            : legacy(setup(address, reader)), widget(legacy.window()), controller(&legacy.controller()) {}
        // Only the broker address and the card reader are set here.
        static WindowController::Setup setup(const std::string& address, client::nfc::Library& reader) {
            WindowController::Setup setup;
            setup.address = address;
            setup.reader = &reader;
            return setup;
        }
        client::legacy::LegacyWindow legacy;
        client::legacy::MyWindow& widget;
        WindowController* controller;
    };

    // The JSON bodies of every login request the broker recorded, in order. Each call reads the
    // broker afresh, and clearRequests empties what it finds.
    std::vector<json> logins() const {
        std::vector<json> found;
        for (const json& r : broker.requests())
            if (r["path"] == "/rest/auth/login") found.push_back(r["json"]);
        return found;
    }

    kvmr::test::TestBroker broker;
    kvmr::test::FakeLibnfc reader;
};

} // namespace

TEST(LegacyConstants, Patterns) {
    using namespace client::legacy::constants;
    // anchoredPattern makes the whole text match, so a valid prefix followed by junk does not
    // count.
    auto wholeMatch = [](const std::string& pattern, const std::string& text) {
        QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromStdString(pattern)));
        return re.match(QString::fromStdString(text)).hasMatch();
    };
    // Pins the length of the pattern text, so any edit to it shows up here.
    EXPECT_EQ(LOGIN_REGEXP.size(), 66u);
    // Logins: a 32-character name passes and 33 fails, a leading hyphen fails, and an e-mail form
    // passes only with a lowercase final part such as "com".
    const std::pair<std::string, bool> logins[] = {{"a", true},
                                                   {"user.name_1-x", true},
                                                   {std::string(32, 'a'), true},
                                                   {std::string(33, 'a'), false},
                                                   {"-user", false},
                                                   {"user@example.com", true},
                                                   {"user@mail.example.com", true},
                                                   {"user@example.Com", false},
                                                   {"user@example.comxyz", false}};
    for (const auto& [login, matches] : logins)
        EXPECT_EQ(wholeMatch(LOGIN_REGEXP, login), matches) << login;
    // Passwords: up to 100 characters of letters, digits and the listed punctuation. A blank or a
    // dollar sign fails.
    const std::pair<std::string, bool> passwords[] = {{"Secret1", true},
                                                      {"a-._[],~!@#%;", true},
                                                      {std::string(100, 'x'), true},
                                                      {std::string(101, 'x'), false},
                                                      {"with blank", false},
                                                      {"dollar$", false}};
    for (const auto& [password, matches] : passwords)
        EXPECT_EQ(wholeMatch(PASSWORD_REGEXP, password), matches) << password;
}

TEST_F(Legacy, AuthenticatorsAndInputChecks) {
    Window w(broker.url(), reader);
    LoginController& c = *w.controller;
    // The three kAuths items. Index 0, the typed-password authenticator, is selected, so the login
    // field is on and the sign button off.
    ASSERT_EQ(c.authenticator->count(), 3);
    EXPECT_EQ(c.authenticator->itemText(1), "Address");
    EXPECT_TRUE(c.login->isEnabled());
    EXPECT_FALSE(c.sign->isEnabled());
    EXPECT_EQ(c.password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c.login->maxLength(), 100);

    // With a typed-password authenticator, the button needs a login of at least three characters
    // and a password of at least five. "abc" with "1234" is off, "abc" with "12345" is on, and
    // "ab" with "12345" is off again.
    c.login->setText("abc");
    c.password->setText("1234");
    EXPECT_FALSE(c.sign->isEnabled());
    c.password->setText("12345");
    EXPECT_TRUE(c.sign->isEnabled());
    c.login->setText("ab");
    EXPECT_FALSE(c.sign->isEnabled());

    c.authenticator->setCurrentIndex(1); // an address sign-in needs no typed entry
    EXPECT_FALSE(c.login->isEnabled());
    EXPECT_FALSE(c.password->isEnabled());
    // The switch to address keeps the typed login. The switch back below empties it, so the button
    // turns off.
    EXPECT_EQ(c.login->text(), "ab");
    EXPECT_TRUE(c.sign->isEnabled());
    c.authenticator->setCurrentIndex(0);
    EXPECT_TRUE(c.login->isEnabled());
    EXPECT_EQ(c.login->text(), "");
    EXPECT_FALSE(c.sign->isEnabled());

    // Input the validator refuses never reaches the field.
    c.login->clear();
    // insert goes through the field's validator, and "-x" starts with a hyphen, so nothing is
    // entered.
    c.login->insert("-x");
    EXPECT_EQ(c.login->text(), "");

    // The message line: colours, and emptied by its own timer.
    c.msg_error("bad");
    EXPECT_EQ(c.message->styleSheet(), "font-weight: bold; color: red");
    // Shortening the timer to 1 ms lets the loop below see the message emptied. The check after it
    // expects the interval back at 10000 ms.
    c.clearTimer()->setInterval(1);
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop for up to 5 s so the clear timer can fire.
    while (!c.message->text().isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(c.message->text(), "");
    EXPECT_EQ(c.clearTimer()->interval(), 10000);
}

// Once the list is loaded the sign button follows the chosen authenticator; broker lists reach the log with
// their secrets masked.
TEST_F(Legacy, SignButtonFollowsTheFirstAuthenticator) {
    using namespace kvmr::test::secrets;
    // Each case pairs an authenticator list with whether the sign button starts enabled. A card or
    // address entry first needs no typed text, while kAuths starts with typed password. The card
    // entry carries a password, and the service below carries a ticket, so the log's masking can
    // be checked.
    const std::pair<json, bool> cases[] = {
        {json::array({{{"auth", "Card"}, {"type", "NFCDemoAuth"}, {"password", PASSWORD}}}), true},
        {json::array({{{"auth", "Address"}, {"type", "IPAuth"}}, {{"auth", "Internal"}, {"type", "X"}}}),
         true},
        {kAuths, false}};
    const json services = json::array(
        {{{"id", "p1"}, {"name", "Office"}, {"transports", {{{"id", "t1"}, {"ticket", TICKET}}}}}});
    // A fresh window for each case, because the list is read when the window is built.
    for (const auto& [list, enabled] : cases) {
        broker.setRoutes(routes({{"GET /rest/kelvamoor/auth/list", reply({{"result", list}})},
                                 {"GET /rest/connection", reply({{"result", services}})}}));
        Window w(broker.url(), reader);
        LoginController& c = *w.controller;
        EXPECT_EQ(c.sign->isEnabled(), enabled) << list.dump();
        EXPECT_EQ(c.login->isEnabled(), !enabled) << list.dump();
        // With an address entry first, one click signs in with no text and loads the single
        // service.
        if (list[0]["type"] == "IPAuth") {
            c.sign->click();
            EXPECT_EQ(c.sign->text(), "Sign out");
            EXPECT_EQ(c.services->count(), 1);
        }
    }
    // The secrets from the list and the service data must appear in no log line, though the
    // service data itself was logged.
    EXPECT_EQ(LogCapture::instance().mentions(PASSWORD), 0u);
    EXPECT_EQ(LogCapture::instance().mentions(TICKET), 0u);
    EXPECT_GT(LogCapture::instance().mentions("services_changed data:"), 0u);
}

TEST_F(Legacy, BrokenAuthenticatorLists) {
    // An empty list gives no items. An entry without "auth" is left out, which leaves one item.
    const std::pair<json, size_t> cases[] = {
        {json::array(), 0u},
        {json::array({{{"auth", "Internal"}, {"type", "InternalDBAuth"}}, {{"type", "IPAuth"}}}), 1u}};
    for (const auto& [list, items] : cases) {
        broker.setRoutes(routes({{"GET /rest/kelvamoor/auth/list", reply({{"result", list}})}}));
        Window w(broker.url(), reader);
        EXPECT_EQ(size_t(w.controller->authenticator->count()), items);
        // authenticatorData has a value exactly when there is a selected item to read.
        EXPECT_EQ(w.controller->authenticatorData().has_value(), items > 0);
        // No record at the current index: the failure steps, and no broker call.
        broker.clearRequests();
        if (items == 0) {
            // With nothing selected, sign-in shows AUTH ERROR and sends no login to the broker.
            w.controller->sign_true();
            EXPECT_TRUE(logins().empty());
            EXPECT_EQ(w.controller->message->text(), "AUTH ERROR");
        }
    }
    EXPECT_NE(LogCapture::instance().text().find("ERROR Auth data is None"), std::string::npos);

    // A broker that does not answer: construction completes with an empty list.
    Window dead("http://127.0.0.1:1", reader);
    // The list request fails, and the window is still built with zero authenticators.
    EXPECT_EQ(dead.controller->authenticator->count(), 0);
}

TEST_F(Legacy, PasswordSignInServicesAndSignOut) {
    Window w(broker.url(), reader);
    LoginController& c = *w.controller;
    c.login->setText("alice");
    c.password->setText("Secret1");
    c.sign->click();

    ASSERT_EQ(logins().size(), 1u);
    // One login goes out with the typed name and password and the selected authenticator's name.
    EXPECT_EQ(logins()[0], json({{"username", "alice"}, {"password", "Secret1"}, {"auth", "Internal"}}));
    EXPECT_EQ(c.sign->text(), "Sign out");
    EXPECT_FALSE(c.login->isEnabled());
    EXPECT_FALSE(c.authenticator->isEnabled());
    ASSERT_EQ(c.services->count(), 2);
    EXPECT_EQ(c.services->itemText(0), "Office");
    EXPECT_TRUE(c.services->isEnabled());
    EXPECT_TRUE(c.connectButton->isEnabled());
    EXPECT_EQ(c.message->text(), "Select service and press 'Connect'");
    auto log = [] { return LogCapture::instance().text(); };
    EXPECT_NE(log().find("INFO Login alice authentication is successfully"), std::string::npos);
    EXPECT_EQ(log().find("Secret1"), std::string::npos);

    // A sign-out the broker refuses keeps the signed-in look; the next click signs out again.
    broker.setRoutes(
        routes({{"POST /rest/auth/logout", json::array({{{"status", 500}}, reply({{"result", "ok"}})})}}));
    // This first click meets the 500 reply.
    c.sign->click();
    EXPECT_EQ(c.sign->text(), "Sign out");
    EXPECT_FALSE(c.authenticator->isEnabled());
    c.sign->click();
    EXPECT_EQ(c.sign->text(), "Sign In");
    EXPECT_TRUE(c.authenticator->isEnabled());
    EXPECT_EQ(c.services->count(), 0);
    EXPECT_FALSE(c.connectButton->isEnabled());

    // A refused sign-in.
    broker.setRoutes(routes({{"POST /rest/auth/login", reply({{"result", "error"}})}}));
    c.login->setText("alice");
    c.password->setText("Wrong12");
    c.sign->click();
    EXPECT_EQ(c.sign->text(), "Sign In");
    EXPECT_EQ(c.message->text(), "AUTH ERROR");
    // After a refused sign-in the typed login stays in its field, and the refusal is logged
    // exactly once.
    EXPECT_EQ(c.login->text(), "alice");
    EXPECT_EQ(LogCapture::instance().mentions("Sign-in failed: the broker refused the log-in"), 1u);
}

TEST_F(Legacy, AddressAndCardSignIn) {
    Window w(broker.url(), reader);
    LoginController& c = *w.controller;
    // A refused password attempt first: nothing of it may travel with the next sign-in.
    broker.setRoutes(routes({{"POST /rest/auth/login", reply({{"result", "error"}})}}));
    c.login->setText("alice");
    c.password->setText("Secret1");
    c.sign->click();
    // Back to the default routes with an empty request list, so only the address sign-in is
    // counted.
    broker.setRoutes(routes());
    broker.clearRequests();

    c.authenticator->setCurrentIndex(1);
    c.sign->click();
    ASSERT_EQ(logins().size(), 1u);
    const json sent = logins()[0];
    // The address sign-in sends the API's host name as the username and a null password, so the
    // Secret1 from the refused attempt does not travel.
    EXPECT_EQ(sent["username"], c.api().hostbyname());
    EXPECT_EQ(sent["auth"], "Address");
    EXPECT_TRUE(sent["password"].is_null()) << sent;
    EXPECT_EQ(c.sign->text(), "Sign out");
    c.sign->click(); // sign out

    // A card on the second reader: its identifier is the login, and no line of the log shows it.
    reader.readers = {{"R1"}, {"R2", true, 0, 1, {0x04, 0xC3, 0xA5, 0xE9, 0x7B, 0x1D, 0x80}}};
    broker.clearRequests();
    LogCapture::instance().clear();
    // Index 2 is the card authenticator, and the click reads the card through the fake reader.
    c.authenticator->setCurrentIndex(2);
    c.sign->click();
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0]["username"], kvmr::test::secrets::CARD_UID);
    EXPECT_EQ(logins()[0]["auth"], "Card");
    EXPECT_EQ(c.sign->text(), "Sign out");
    const std::string log = LogCapture::instance().text();
    EXPECT_EQ(log.find(kvmr::test::secrets::CARD_UID), std::string::npos) << log;
    // The success line keeps only the start of the login and replaces the rest with stars.
    EXPECT_NE(log.find("Login 04************ authentication is successfully"), std::string::npos);
    // The request dump masks the login and shows the password that was not sent as null.
    EXPECT_NE(log.find(R"({"username":"*****","password":null,"auth":"Card"})"), std::string::npos) << log;
    // Signs out, so the failure cases below start from a signed-out window.
    c.sign->click();

    // No card, then no reader at all: no broker call, and the log tells the two apart.
    for (const auto& [readers, cause] :
         {std::pair<std::vector<kvmr::test::FakeReader>, std::string>{{{"R1"}}, "No NFC card was found"},
          {{}, "No NFC reader was found"}}) {
        // The capture is not cleared between the two cases, so a count of exactly one also shows
        // that the second case does not log the first case's cause again.
        reader.readers = readers;
        broker.clearRequests();
        c.sign->click();
        EXPECT_TRUE(logins().empty());
        EXPECT_EQ(c.sign->text(), "Sign In");
        EXPECT_EQ(c.message->text(), "AUTH ERROR");
        EXPECT_EQ(LogCapture::instance().mentions("Sign-in failed: " + cause), 1u) << cause;
    }
}

TEST_F(Legacy, ConnectRunsTheServedScript) {
    // mkdtemp fills in the X's of this writable array in place. The folder is removed with
    // remove_all at the end.
    char pattern[] = "/tmp/kvmr-legacy-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string report = (dir / "report.json").string();
    // The served script lists any expected names missing from its globals. It shows a message
    // through `parent` and writes to REPORT what it sees: the type of parent, the service count,
    // the card constant, the sign-in state and whether the reader answers.
    const std::string script = "REPORT = " + json(report).dump() + R"PY(
import json
global shared
shared = 'kept'
top_level = 1
names = ["config", "logger", "KELVAMOOR", "NFC", "client", "MyWindow", "Ui_client", "sigint_handler", "AUTH_TYPE_NFC",
         "LOGIN_REGEXP", "sys", "time", "signal", "threading", "six", "PyQt5", "QtWidgets", "QtGui", "QtCore",
         "QWidget", "QApplication", "QMessageBox", "QPixmap", "QRegExpValidator", "QRegExp", "Qt", "QObject"]
missing = [n for n in names if n not in globals()]
parent.msg_info("from the script")
with open(REPORT, "w") as f:
    json.dump({"missing": missing, "isClient": isinstance(parent, client), "services": parent.services.count(),
               "nfc": AUTH_TYPE_NFC, "logged_in": parent.is_login(), "reader": bool(NFC().version())}, f)
)PY";
    // The enable reply for p2/t2 gives ticket tk and scrambler sc, which form the path of the
    // script route.
    broker.setRoutes(routes(
        {{"GET /rest/kelvamoor/enable/p2/t2", reply({{"result", {{"ticket", "tk"}, {"scrambler", "sc"}}}})},
         {"GET /rest/client/tk/sc", reply({{"result", transportForm(script)}})}}));
    Window w(broker.url(), reader);
    LoginController& c = *w.controller;
    c.login->setText("alice");
    c.password->setText("Secret1");
    c.sign->click();
    // Index 1 is "Lab", whose first transport is t2.
    c.services->setCurrentIndex(1);
    c.connectButton->click();

    std::ifstream in(report);
    ASSERT_TRUE(in.good()) << LogCapture::instance().text();
    json result = json::parse(in);
    // Nothing is missing, and the script sees the signed-in window with both services loaded.
    EXPECT_EQ(result, json({{"missing", json::array()},
                            {"isClient", true},
                            {"services", 2},
                            {"nfc", "NFCDemoAuth"},
                            {"logged_in", true},
                            {"reader", true}}));
    EXPECT_EQ(c.message->text(), "from the script");
    auto log = [] { return LogCapture::instance().text(); };
    EXPECT_EQ(log().find("top_level"), std::string::npos); // the script text never reaches the log
    EXPECT_NE(log().find("Run Kelvamoor script: "), std::string::npos);

    // A broken script text and a script that raises: logged, nothing shown, the window as it was.
    broker.setRoutes(routes(
        {{"GET /rest/kelvamoor/enable/p2/t2", reply({{"result", {{"ticket", "tk"}, {"scrambler", "sc"}}}})},
         {"GET /rest/client/tk/sc",
          json::array({reply({{"result", "not base64 at all!"}}),
                       reply({{"result", transportForm("raise ValueError('script broke')")}})})}}));
    // One click for each of the two script replies. Each click ends with CONNECT ERROR and leaves
    // the connect button enabled.
    for (int attempt = 0; attempt < 2; ++attempt) {
        c.message->clear();
        c.connectButton->click();
        EXPECT_EQ(c.message->text(), "CONNECT ERROR") << attempt;
        EXPECT_TRUE(c.connectButton->isEnabled());
    }
    // The message of the exception the script raised reaches the log.
    EXPECT_NE(log().find("ERROR script broke"), std::string::npos) << log();
    std::filesystem::remove_all(dir);
}

TEST_F(Legacy, DialogHandsTheUrlToTheConnectionWindow) {
    broker.setRoutes(routes({{"GET /rest/kelvamoor/enable/p1/t1",
                              reply({{"result", {{"ticket", "tk"}, {"scrambler", "sc"}}}})}}));
    // A shown owner, so the tests can check the boxes' parent and what closing the dialog does to
    // it.
    QWidget owner;
    owner.show();
    client::legacy::DesktopClient dialog(&owner, QString::fromStdString(broker.url()));
    client::legacy::DialogController& c = dialog.controller();
    EXPECT_TRUE(dialog.isModal());
    // Equal minimum and maximum sizes mean the dialog has a fixed size.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    std::vector<QString> handed;
    // Cutting openConnection off stops the dialog from opening the connection window, and the
    // lambda only records the URL.
    QObject::disconnect(&c, &client::legacy::DialogController::connectionRequested, &c,
                        &client::legacy::DialogController::openConnection);
    QObject::connect(&c, &client::legacy::DialogController::connectionRequested,
                     [&](const QString& url) { handed.push_back(url); });
    // With no answers given, this seam records every box shown from here on.
    client::BoxSeam boxes;

    // A card authenticator in the dialog signs in with the typed texts; no reader is polled.
    c.authenticator->setCurrentIndex(2);
    EXPECT_FALSE(c.login->isEnabled());
    c.login->setText("bob");
    c.password->setText("Secret2");
    // Calls the sign-in slot directly with the typed texts.
    c.sign_true();
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0]["username"], "bob");
    c.connectButton->click();
    ASSERT_EQ(handed.size(), 1u);
    // The handed URL is the broker address plus the ticket and scrambler from the p1/t1 enable
    // reply.
    EXPECT_EQ(handed[0].toStdString(), broker.url() + "/tk/sc");

    // A sign-in error shows the error box.
    broker.setRoutes(routes({{"POST /rest/auth/login", {{"status", 500}}}}));
    // Signs out first, then signs in again through the typed-password authenticator.
    c.sign->click(); // sign out
    c.authenticator->setCurrentIndex(0);
    c.login->setText("bob");
    c.password->setText("Secret2");
    c.sign->click();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].kind, client::BoxKind::Critical);
    // The error box is parented to the dialog's owner.
    EXPECT_EQ(boxes.seen()[0].parent, &owner);
    EXPECT_EQ(boxes.seen()[0].title, "Error");
    EXPECT_EQ(c.message->text(), "AUTH ERROR");

    // The close question: No keeps the dialog, Escape asks too, Yes closes it and its owner.
    std::vector<QString> asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // The lambda reads `answer` by reference each time a box is shown, so changing it below
    // changes the later replies.
    client::BoxSeam questions([&](const client::BoxRequest& box) {
        asked.push_back(box.title + "|" + box.text);
        return answer;
    });
    dialog.show();
    // The refused close, the Escape key and the accepted close each ask once, which gives the
    // three questions counted below.
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &escape);
    EXPECT_TRUE(dialog.isVisible());
    answer = QMessageBox::Yes;
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    // The accepted close also hides the owner and stops the message timer.
    EXPECT_FALSE(owner.isVisible());
    EXPECT_FALSE(c.clearTimer()->isActive());
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], "Confirm Exit...|Are you sure you want to exit ?");
}

TEST_F(Legacy, DialogConnectionWindowRunsTheScript) {
    char pattern[] = "/tmp/kvmr-legacy-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string report = (dir / "report.txt").string();
    const std::string script = "with open(" + json(report).dump() +
                               ", 'w') as f:\n"
                               "    f.write(type(parent).__name__ + ' ' + parent.ticket)\n";
    broker.setRoutes(routes(
        {{"GET /rest/kelvamoor/enable/p1/t1", reply({{"result", {{"ticket", "tk"}, {"scrambler", "sc"}}}})},
         {"GET /rest/client", conntest::versionReply("1.0.0")},
         {"GET /rest/client/tk/sc", reply({{"result", transportForm(script)}})}}));
    // The broker's endpoint is approved in advance, so the connection window shows no approval
    // box.
    QSettings().setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
    // No owner this time, so the connection window is found among the top-level widgets.
    client::legacy::DesktopClient dialog(nullptr, QString::fromStdString(broker.url()));
    client::legacy::DialogController& c = dialog.controller();
    c.login->setText("bob");
    c.password->setText("Secret2");
    c.sign->click();
    c.connectButton->click();
    // The connection window runs on its own; its owner takes over again once it has handed back.
    QPointer<client::KelvamoorConnection> window;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* connection = qobject_cast<client::KelvamoorConnection*>(w); connection && w->isVisible())
            window = connection;
    ASSERT_TRUE(window);
    bool handedBack = false;
    QObject::connect(window, &client::KelvamoorConnection::handedBack, [&] { handedBack = true; });
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop for up to 30 s until the window signals that it has handed back.
    while (!handedBack && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(handedBack);

    std::ifstream in(report);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The script sees `parent` as the connection window, holding the ticket tk from the enable
    // reply.
    EXPECT_EQ(written, "KelvamoorConnection tk") << LogCapture::instance().text();
    // The log shows where the URL pointed, never its ticket and scrambler.
    EXPECT_NE(
        LogCapture::instance().text().find("connectClickedEvent URL: " + broker.url() + "/*****/*****\n"),
        std::string::npos)
        << LogCapture::instance().text();

    // A URL the connection window refuses fails the connect like any other failure.
    client::BoxSeam declined({QMessageBox::No});
    c.message->clear();
    // Emitting the signal directly skips the sign-in and the enable call and hands over this URL
    // as it stands.
    Q_EMIT c.connectionRequested("daas://127.0.0.1:9/tk/sc");
    EXPECT_EQ(declined.seen().size(), 1u);
    EXPECT_EQ(c.message->text(), "CONNECT ERROR");
    EXPECT_NE(LogCapture::instance().text().find("ERROR Host 127.0.0.1:9 was not approved"),
              std::string::npos)
        << LogCapture::instance().text();
    std::filesystem::remove_all(dir);
}

TEST_F(Legacy, WindowCloseConfirmation) {
    Window w(broker.url(), reader);
    // One answer for each close: No keeps the window, and Yes lets it close.
    client::BoxSeam seam({QMessageBox::No, QMessageBox::Yes});
    w.widget.show();
    w.widget.close();
    EXPECT_TRUE(w.widget.isVisible());
    // The refused close does not reach sigint_handler.
    EXPECT_EQ(LogCapture::instance().mentions("sigint_handler"), 0u);
    w.widget.close();
    EXPECT_FALSE(w.widget.isVisible());
    EXPECT_FALSE(w.controller->clearTimer()->isActive());
    ASSERT_EQ(seam.seen().size(), 2u);
    EXPECT_EQ(seam.seen()[1].title, "Confirm Exit...");
    EXPECT_EQ(seam.seen()[1].buttons, QMessageBox::Yes | QMessageBox::No);
    // After the accepted close, the debug messages hold sigint_handler and, later, _quit.
    const auto debug = LogCapture::instance().messages(client::log::DEBUG);
    const auto handler = std::find(debug.begin(), debug.end(), "sigint_handler");
    ASSERT_NE(handler, debug.end());
    EXPECT_NE(std::find(handler, debug.end(), "_quit"), debug.end());
}

TEST(LegacyProgram, NeedsABrokerAddressWithoutUserInformation) {
    const std::string& password = kvmr::test::secrets::ADDRESS_PASSWORD;
    const struct {
        std::optional<std::string> address;
        std::string told;
    } cases[] = {
        {std::nullopt, "url or host broker address is not set"},
        // Refused before any request, the password in no text.
        {"http://user:" + password + "@127.0.0.1:9",
         "Wrong URL: http://*****@127.0.0.1:9 (a broker address may hold no user name or password)"},
        {"user:" + password + "@127.0.0.1:9",
         "Wrong URL: https://*****@127.0.0.1:9 (a broker address may hold no user name or password)"},
        // A slash too few or too many: user information all the same to the HTTP transfer.
        {"http:/user:" + password + "@127.0.0.1:9",
         "Wrong URL: http:/*****@127.0.0.1:9 (a broker address may hold no user name or password)"},
        {"http:///user:" + password + "@127.0.0.1:9",
         "Wrong URL: http:///*****@127.0.0.1:9 (a broker address may hold no user name or password)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        kvmr::test::TempDir home;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing an inherited value makes sure the first case really runs with no address.
        env.remove("KVMR_VDI_URL");
        if (c.address) env.insert("KVMR_VDI_URL", QString::fromStdString(*c.address));
        env.insert("XDG_DATA_HOME", QString::fromStdString(home.path.string()));
        process.setProcessEnvironment(env);
        process.start(KVMR_BINARY_DIR "/desktop_nfc", QStringList());
        // A run still going after 20 s means the window opened. The process is killed and the case
        // fails.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            FAIL() << "the window opened";
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_NE(err.find(c.told), std::string::npos) << err;
        std::ifstream in(home.path / "kelvamoor" / "client.log");
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        // The password must appear in neither stderr nor the log.
        EXPECT_EQ((err + log).find(password), std::string::npos) << err << log;
    }
}

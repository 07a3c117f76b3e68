/*
 * Drives the log-in form through a broker client. The constructor binds the form's widgets and
 * their signals, load fills the authenticator combo, and the handlers then enable Sign In, sign in
 * or out, list the user's services and pass the chosen service to connectTo. The broker's
 * authenticator and service lists are kept beside their combos and looked up by each combo's
 * current index, so a list and its combo are refilled together. Subclasses decide the log names,
 * their own credentials, how failures are shown, an extra sign-in condition and what a connect
 * does.
 */
#include "client/legacy/logincontroller.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"
#include "client/legacy/constants.h"

#include "ui_desc_client.h"

#include <QPixmap>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QUrl>

namespace client::legacy {

using namespace constants;
using kelvamoor::Json;

namespace {

bool nonEmptyList(const std::optional<Json>& data) {
    return data && data->is_array() && !data->empty();
}

// A broker list as the log shows it: secrets inside its records masked.
std::string shownList(const std::optional<Json>& data) {
    return data ? redact::maskedDump(*data) : std::string("None");
}

// The record at `index` of a kept list, when there is one.
const Json* recordAt(const std::optional<Json>& data, int index) {
    // A negative index, as QComboBox gives when nothing is current, or one past the end gives
    // nullptr instead of an out-of-range access.
    if (!data || !data->is_array() || index < 0 || size_t(index) >= data->size()) return nullptr;
    return &(*data)[size_t(index)];
}

std::string textField(const Json& record, const char* name) {
    // A missing field, a non-string value or a record that is not an object all give "", which
    // callers treat as absent.
    return record.is_object() && record.contains(name) && record[name].is_string()
               ? record[name].get<std::string>()
               : std::string();
}

// Runs a handler that a signal calls: no error leaves it.
template <typename F> void guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        logger().error(e.what());
    }
}

} // namespace

std::string maskedIdentifier(const std::string& text) {
    // Keeps the first two characters and stars the rest: "abcde" becomes "ab***", and a text of
    // two or fewer characters is all stars, so "ab" gives "**".
    if (text.size() <= 2) return std::string(text.size(), '*');
    return text.substr(0, 2) + std::string(text.size() - 2, '*');
}

std::string LoginController::idText(const Json& id) {
    return jsontext::asText(id);
}

LoginController::LoginController(Ui_client& ui, const Setup& setup, QObject* parent) : QObject(parent) {
    const std::string& address = setup.address;
    // An address with a scheme, also one with a slash too few or too many ("http:/u:pw@h"), which the client
    // refuses; anything else is a host with an optional port.
    if (address.find(":/") != std::string::npos) {
        apiOptions_.url = address;
        if (QUrl(QString::fromStdString(address)).scheme() == "http")
            logger().warning("The broker %s is reached without TLS", redact::url(address));
    } else {
        apiOptions_.host = address;
        apiOptions_.ssl = true;
    }
    apiOptions_.ssl_verify = setup.sslVerify;
    newBrokerClient();

    loginLabel = ui.LoginLabel;
    login = ui.LoginLineEdit;
    QObject::connect(login, &QLineEdit::textChanged, this,
                     [this](const QString& text) { guarded([&] { login_textChanged(text); }); });
    login->setMaxLength(LOGIN_LENGTH_MAX);
    login->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString::fromStdString(LOGIN_REGEXP)), login));
    passwordLabel = ui.passwordLabel;
    password = ui.PasswordLineEdit;
    password->setEchoMode(QLineEdit::Password);
    QObject::connect(password, &QLineEdit::textChanged, this,
                     [this](const QString& text) { guarded([&] { password_textChanged(text); }); });
    password->setMaxLength(PASSWORD_LENGTH_MAX);
    password->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromStdString(PASSWORD_REGEXP)), password));
    authenticator = ui.AuthenticatorComboBox;
    QObject::connect(authenticator, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     [this] { guarded([&] { authenticator_changed(); }); });
    sign = ui.SignButton;
    QObject::connect(sign, &QPushButton::clicked, this, [this] { guarded([&] { sign_clicked(); }); });
    services = ui.ServicesComboBox;
    QObject::connect(services, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     [this] { guarded([&] { services_changed(); }); });
    connectButton = ui.ConnectButton;
    QObject::connect(connectButton, &QPushButton::clicked, this,
                     [this] { guarded([&] { connect_clicked(); }); });
    message = ui.message;
    logo = ui.logo;
}

LoginController::~LoginController() = default;

// The constructor does not call load; a subclass calls it once its own part is built, so the
// virtual names, logFailure and showFailure resolve to the subclass.
void LoginController::load() {
    msg_clear();
    set_logo(QString::fromStdString(config().LOGO_FILE));
    auths();
    auth_user = false;
}

void LoginController::newBrokerClient() {
    // Replacing api_ destroys the previous client and whatever session it held.
    api_ = std::make_unique<kelvamoor::KELVAMOOR>(apiOptions_);
}

// ---- message line, authenticators and input checks ----

void LoginController::msg_error(const QString& msg) {
    message->setStyleSheet("font-weight: bold; color: red");
    message->setText(msg);
}

void LoginController::msg_info(const QString& msg) {
    message->setStyleSheet("font-weight: bold; color: green");
    message->setText(msg);
}

void LoginController::msg_clear() {
    message->clear();
    // The old timer may be the one whose timeout is running this call, so it is deleted later
    // rather than at once.
    if (clearTimer_) clearTimer_->deleteLater();
    clearTimer_ = new QTimer(this);
    clearTimer_->setSingleShot(true);
    // Each timeout calls msg_clear again, which starts a new 10000 ms timer. While it runs, the
    // message line is wiped every ten seconds, so a message stays between 0 and 10 s depending on
    // when it was set; quit stops the cycle.
    clearTimer_->setInterval(10000);
    QObject::connect(clearTimer_, &QTimer::timeout, this, [this] { msg_clear(); });
    clearTimer_->start();
}

void LoginController::auths() {
    authenticator->clear();
    // The kept list is reset together with the items, so a failed load leaves no stale records
    // behind an empty combo.
    authenticatorData_.reset();
    try {
        Json list = api_->auth_list();
        // An empty object, an empty array and JSON null all count as no data; a non-empty object
        // is refused as not a list.
        if (list.is_null() || list.empty()) throw Error("Auth data is None");
        if (!list.is_array()) throw Error("Auth data is not a list");
        // Stored before the items are added: adding the first item makes it current and calls
        // authenticator_changed, which needs the records.
        authenticatorData_ = list;
        for (const Json& record : list) {
            if (!record.is_object() || !record.contains("auth") || !record["auth"].is_string())
                throw Error("An authenticator record has no \"auth\"");
            const std::string auth = record["auth"].get<std::string>();
            logger().debug("Add %s to auth items", text::printable(auth));
            authenticator->addItem(QString::fromStdString(auth));
        }
        // The button follows the chosen authenticator: one that needs no typed entry is ready at once.
        authenticator_changed();
    } catch (const std::exception& e) {
        logFailure(e);
        showFailure(e);
    }
}

void LoginController::authenticator_changed() {
    logger().debug(std::string(names().authenticatorChanged) + " data:%s %s", shownList(authenticatorData_),
                   authenticator->count());
    if (authenticator->count() == 0) return;
    services->clear();
    const Json* record = recordAt(authenticatorData_, authenticator->currentIndex());
    const std::string type = record ? textField(*record, "type") : std::string();
    // Only these two types need no typed texts; for example a record {"auth":"X","type":"IPAuth"}
    // disables both fields and enables Sign In at once.
    if (type == AUTH_TYPE_NFC || type == AUTH_TYPE_IP) {
        loginLabel->setEnabled(false);
        login->setEnabled(false);
        passwordLabel->setEnabled(false);
        password->setEnabled(false);
        sign_enabled(true);
    } else {
        loginLabel->setEnabled(true);
        login->setEnabled(true);
        // Switching to a typed authenticator empties both fields, so Sign In goes off until the
        // new texts reach the minimum lengths.
        login->clear();
        passwordLabel->setEnabled(true);
        password->setEnabled(true);
        password->clear();
        sign_check();
    }
}

void LoginController::login_textChanged(const QString& text) {
    logTextChange(false, text);
    sign_check();
}

void LoginController::password_textChanged(const QString& text) {
    logTextChange(true, text);
    sign_check();
}

void LoginController::sign_check() {
    // For example a 3-character login with a 5-character password enables the button, but a
    // 4-character password does not; typedSignInAllowed lets a subclass add a condition.
    sign_enabled(login->text().size() >= LOGIN_LENGTH_MIN && password->text().size() >= PASSWORD_LENGTH_MIN &&
                 typedSignInAllowed());
}

void LoginController::sign_enabled(std::optional<bool> enable) {
    const bool value = enable.value_or(false);
    logger().debug("sign_enabled : %s", value);
    sign->setEnabled(value);
}

// ---- sign-in and sign-out ----

void LoginController::sign_clicked() {
    logger().debug(names().signClicked);
    // The same button signs in or out, chosen by the broker client's own session state rather than
    // auth_user.
    if (is_login())
        sign_false();
    else
        sign_true();
}

bool LoginController::is_login() const {
    return api_->is_login();
}

void LoginController::signInFailed(const std::string& shown, const std::string& cause) {
    logger().info("Login %s authentication is FALSE", shown);
    logger().warning("Sign-in failed: %s", cause);
    msg_error("AUTH ERROR");
    set_auth(false);
}

void LoginController::sign_true() {
    std::string shown = "None"; // the login as the log may name it
    try {
        const Json* record = recordAt(authenticatorData_, authenticator->currentIndex());
        // Fails before any broker call when the list never loaded (an empty combo) or no item is
        // current.
        if (!record)
            throw Error(authenticator->count() == 0
                            ? "No authenticator to sign in with: the list did not load"
                            : "No authenticator is chosen");
        const std::string authDB = textField(*record, "auth");
        const std::string authType = textField(*record, "type");
        if (authDB.empty() || authType.empty())
            throw Error("The authenticator record has no \"auth\" or \"type\"");

        // Every attempt starts from a clean client: nothing of an earlier attempt is sent again.
        newBrokerClient();
        Credentials credentials;
        if (authType == AUTH_TYPE_IP) {
            // The IP authenticator signs in as the name hostbyname returns, without setting a
            // secret.
            credentials.user = api_->hostbyname();
            credentials.shown = *credentials.user;
        } else if (std::optional<Credentials> own = ownCredentials(authType)) {
            credentials = *own;
        } else {
            credentials.user = login->text().toStdString();
            credentials.secret = password->text().toStdString();
            credentials.shown = *credentials.user;
        }
        shown = credentials.shown;
        if (api_->login(credentials.user, credentials.secret, authDB)) {
            services_update();
            set_auth(true);
            logger().info("Login %s authentication is successfully", shown);
            return;
        }
        signInFailed(shown, "the broker refused the log-in");
    } catch (const std::exception& e) {
        logFailure(e);
        showFailure(e);
        // An exception is logged, shown, and then recorded like a refusal, so the message line and
        // the button label are reset either way.
        signInFailed(shown, e.what());
    }
}

void LoginController::sign_false() {
    try {
        // After logout, authenticator_changed clears the services and reopens the fields for the
        // chosen authenticator.
        api_->logout();
        authenticator->setEnabled(true);
        authenticator_changed();
    } catch (const std::exception& e) {
        logFailure(e);
    }
    // A sign-out that failed keeps the session and the signed-in look: the next click retries it.
    set_auth(api_->is_login());
}

void LoginController::set_auth(bool status) {
    auth_user = status;
    if (!status) {
        sign->setText("Sign In");
        return;
    }
    login->setEnabled(false);
    password->setEnabled(false);
    authenticator->setEnabled(false);
    sign->setText("Sign out");
}

// ---- services and connect ----

void LoginController::services_update() {
    services->clear();
    servicesData_.reset();
    try {
        Json list = api_->connection();
        // An empty list is reported twice, as "No Services" on the message line and then through
        // logFailure; a failure here never opens an error box.
        if (list.is_null() || list.empty()) {
            msg_error("No Services");
            throw Error("Services data is None");
        }
        if (!list.is_array()) throw Error("Services data is not a list");
        // Kept before the items are added, as in auths: the first added item calls
        // services_changed, which enables the combo only when this list is non-empty.
        servicesData_ = list;
        for (const Json& record : list) {
            msg_info("Select service and press 'Connect'");
            if (!record.is_object() || !record.contains("name") || !record["name"].is_string())
                throw Error("A service record has no \"name\"");
            const std::string name = record["name"].get<std::string>();
            logger().debug("Add %s to services items", text::printable(name));
            services->addItem(QString::fromStdString(name));
        }
    } catch (const std::exception& e) {
        logFailure(e);
    }
}

void LoginController::services_changed() {
    logger().debug(std::string(names().servicesChanged) + " data:%s %s", shownList(servicesData_),
                   services->count());
    // Clearing the combo also drops the kept list, so Connect cannot act on records that are no
    // longer shown.
    if (services->count() == 0) servicesData_.reset();
    services->setEnabled(nonEmptyList(servicesData_));
    connect_update();
}

void LoginController::connect_update() {
    logger().debug("connect_update");
    connectButton->setEnabled(services->isEnabled() && nonEmptyList(servicesData_));
}

void LoginController::connect_clicked() {
    logger().debug(names().connectClicked);
    try {
        // The lookup uses the current index; a -1 index or an empty list ends in "No service is
        // chosen".
        const Json* record =
            nonEmptyList(servicesData_) ? recordAt(servicesData_, services->currentIndex()) : nullptr;
        if (!record) throw Error("No service is chosen");
        // at throws when a record lacks "id", "transports" or a first transport, and that failure
        // goes to connectFailed; only the first transport is used.
        connectTo(idText(record->at("id")), idText(record->at("transports").at(0).at("id")));
    } catch (const std::exception& e) {
        connectFailed(e);
    }
}

void LoginController::connectFailed(const std::exception& e) {
    logFailure(e);
    // The user pressed Connect and must see that it did not happen; the cause is in the log.
    msg_error("CONNECT ERROR");
}

void LoginController::set_logo(const QString& path) {
    logo->setPixmap(QPixmap(path));
}

void LoginController::quit() {
    logger().debug("_quit");
    // quit only stops the clear timer; it neither ends the application nor signs out.
    if (clearTimer_) clearTimer_->stop();
}

} // namespace client::legacy

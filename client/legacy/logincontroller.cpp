#include "client/legacy/logincontroller.h"

#include "client/connection/connection.h"
#include "client/connection/transportdata.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"
#include "client/legacy/constants.h"
#include "client/legacy/legacyscript.h"

#include "ui_desc_client.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QRegExpValidator>
#include <QTimer>
#include <QUrl>

namespace client::legacy {

using namespace constants;
using kelvamoor::Json;

namespace {

// A broker id as text: a text as it is, anything else in its JSON form.
std::string idText(const Json& id) {
    return jsontext::asText(id);
}

// Only the scheme and host of a URL that carries a ticket reach the log.
std::string origin(const std::string& url) {
    QUrl parsed(QString::fromStdString(url));
    return (parsed.scheme() + "://" + parsed.host()).toStdString();
}

bool nonEmptyList(const std::optional<Json>& data) {
    return data && data->is_array() && !data->empty();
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
    if (text.size() <= 2) return std::string(text.size(), '*');
    return text.substr(0, 2) + std::string(text.size() - 2, '*');
}

LoginController::LoginController(Ui_client& ui, const Setup& setup, QObject* parent)
    : QObject(parent), variant_(setup.variant), reader_(setup.reader), boxParent_(setup.boxParent) {
    const std::string& address = setup.address;
    if (address.find("://") != std::string::npos) {
        apiOptions_.url = address;
        if (QUrl(QString::fromStdString(address)).scheme() == "http")
            logger().warning("The broker %s is reached without TLS", origin(address));
    } else {
        apiOptions_.host = address;
        apiOptions_.ssl = true;
    }
    apiOptions_.ssl_verify = setup.sslVerify;
    newBrokerClient();

    criticalBox = [](QWidget* parent, const QString& text) {
        QMessageBox::critical(parent,
                              QCoreApplication::translate(config().QT5_TRANSLATE_CONTEXT.c_str(), "Error"),
                              text, QMessageBox::Ok);
    };
    runScript = &runLegacyScript;
    openConnection = [](const QString& url) { KelvamoorConnection::runFor(url); };

    loginLabel = ui.LoginLabel;
    login = ui.LoginLineEdit;
    QObject::connect(login, &QLineEdit::textChanged, this,
                     [this](const QString& text) { guarded([&] { login_textChanged(text); }); });
    login->setMaxLength(LOGIN_LENGTH_MAX);
    loginRegexp_ = QRegExp(QString::fromStdString(LOGIN_REGEXP));
    login->setValidator(new QRegExpValidator(loginRegexp_, login));
    passwordLabel = ui.passwordLabel;
    password = ui.PasswordLineEdit;
    password->setEchoMode(QLineEdit::Password);
    QObject::connect(password, &QLineEdit::textChanged, this,
                     [this](const QString& text) { guarded([&] { password_textChanged(text); }); });
    password->setMaxLength(PASSWORD_LENGTH_MAX);
    passwordRegexp_ = QRegExp(QString::fromStdString(PASSWORD_REGEXP));
    password->setValidator(new QRegExpValidator(passwordRegexp_, password));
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
    msg_clear();
    logo = ui.logo;
    set_logo(QString::fromStdString(config().LOGO_FILE));
    auths();
    if (!dialog()) nfc_ = std::make_unique<nfc::NFC>(*reader_);
    auth_user = false;
}

LoginController::~LoginController() = default;

void LoginController::newBrokerClient() {
    api_ = std::make_unique<kelvamoor::KELVAMOOR>(apiOptions_);
}

void LoginController::logFailure(const char* what) {
    if (dialog())
        logger().exception(what);
    else
        logger().error(what);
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
    if (clearTimer_) clearTimer_->deleteLater();
    clearTimer_ = new QTimer(this);
    clearTimer_->setSingleShot(true);
    clearTimer_->setInterval(10000);
    QObject::connect(clearTimer_, &QTimer::timeout, this, [this] { msg_clear(); });
    clearTimer_->start();
}

void LoginController::auths() {
    authenticator->clear();
    authenticatorData_.reset();
    try {
        Json list = api_->auth_list();
        if (list.is_null() || list.empty()) throw Error("Auth data is None");
        if (!list.is_array()) throw Error("Auth data is not a list");
        authenticatorData_ = list;
        for (const Json& record : list) {
            if (!record.is_object() || !record.contains("auth") || !record["auth"].is_string())
                throw Error("An authenticator record has no \"auth\"");
            const std::string auth = record["auth"].get<std::string>();
            logger().debug("Add %s to auth items", auth);
            authenticator->addItem(QString::fromStdString(auth));
        }
        sign_enabled(false);
    } catch (const std::exception& e) {
        if (dialog()) {
            logger().exception(e.what());
            criticalBox(boxParent_, QString::fromUtf8(e.what()));
        } else {
            logger().error(e.what());
        }
    }
}

void LoginController::authenticator_changed() {
    logger().debug(dialog() ? "authenticatorChangedEvent data:%s %s" : "authenticator_changed data:%s %s",
                   authenticatorData_ ? authenticatorData_->dump() : std::string("None"),
                   authenticator->count());
    if (authenticator->count() == 0) return;
    services->clear();
    std::string type;
    const int index = authenticator->currentIndex();
    if (authenticatorData_ && authenticatorData_->is_array() && index >= 0 &&
        size_t(index) < authenticatorData_->size()) {
        const Json& record = (*authenticatorData_)[size_t(index)];
        if (record.is_object() && record.contains("type") && record["type"].is_string())
            type = record["type"].get<std::string>();
    }
    if (type == AUTH_TYPE_NFC || type == AUTH_TYPE_IP) {
        loginLabel->setEnabled(false);
        login->setEnabled(false);
        passwordLabel->setEnabled(false);
        password->setEnabled(false);
        sign_enabled(true);
    } else {
        loginLabel->setEnabled(true);
        login->setEnabled(true);
        login->clear();
        passwordLabel->setEnabled(true);
        password->setEnabled(true);
        password->clear();
        sign_check();
    }
}

void LoginController::login_textChanged(const QString& text) {
    if (dialog()) logger().debug("loginChangedEvent : %s", text);
    sign_check();
}

void LoginController::password_textChanged(const QString& text) {
    if (dialog()) logger().debug("passwordChangedEvent : %s", std::string(size_t(text.size()), '*'));
    sign_check();
}

void LoginController::sign_check() {
    bool enable = login->text().size() >= LOGIN_LENGTH_MIN && password->text().size() >= PASSWORD_LENGTH_MIN;
    if (dialog() && authenticator->count() == 0) enable = false;
    sign_enabled(enable);
}

void LoginController::sign_enabled(std::optional<bool> enable) {
    const bool value = enable.value_or(false);
    logger().debug("sign_enabled : %s", value);
    sign->setEnabled(value);
}

// ---- sign-in and sign-out ----

void LoginController::sign_clicked() {
    logger().debug(dialog() ? "signClickedEvent" : "sign clicked");
    if (is_login())
        sign_false();
    else
        sign_true();
}

bool LoginController::is_login() const {
    return api_->is_login();
}

void LoginController::signInFailed(const std::string& shown) {
    logger().info("Login %s authentication is FALSE", shown);
    msg_error("AUTH ERROR");
    set_auth(false);
}

void LoginController::sign_true() {
    std::string shown = "None"; // the login as the log may name it
    try {
        const int index = authenticator->currentIndex();
        if (!authenticatorData_ || !authenticatorData_->is_array() || index < 0 ||
            size_t(index) >= authenticatorData_->size())
            throw Error("No authenticator is chosen");
        const Json& record = (*authenticatorData_)[size_t(index)];
        if (!record.is_object() || !record.contains("auth") || !record["auth"].is_string() ||
            !record.contains("type") || !record["type"].is_string())
            throw Error("The authenticator record has no \"auth\" or \"type\"");
        const std::string authDB = record["auth"].get<std::string>();
        const std::string authType = record["type"].get<std::string>();

        // Every attempt starts from a clean client: nothing of an earlier attempt is sent again.
        newBrokerClient();
        std::optional<std::string> user, secret;
        if (authType == AUTH_TYPE_IP) {
            user = api_->hostbyname();
            shown = *user;
        } else if (authType == AUTH_TYPE_NFC && !dialog()) {
            sign->setText(QString("Waiting for NFC... (%1)").arg(AUTH_NFC_WAIT));
            QApplication::processEvents();
            std::optional<nfc::nfc_target> card = nfc_->poll(AUTH_NFC_WAIT);
            if (!card) throw Error("No NFC card was found");
            user = card->uid2str();
            shown = maskedIdentifier(*user);
        } else {
            user = login->text().toStdString();
            secret = password->text().toStdString();
            shown = *user;
        }
        if (api_->login(user, secret, authDB)) {
            services_update();
            set_auth(true);
            logger().info("Login %s authentication is successfully", shown);
            return;
        }
        signInFailed(shown);
    } catch (const std::exception& e) {
        if (dialog()) {
            logger().exception(e.what());
            criticalBox(boxParent_, QString::fromUtf8(e.what()));
            signInFailed(shown);
        } else {
            signInFailed(shown);
            logger().error(e.what());
        }
    }
}

void LoginController::sign_false() {
    try {
        api_->logout();
        authenticator->setEnabled(true);
        authenticator_changed();
    } catch (const std::exception& e) {
        logFailure(e.what());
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
        if (list.is_null() || list.empty()) {
            msg_error("No Services");
            throw Error("Services data is None");
        }
        if (!list.is_array()) throw Error("Services data is not a list");
        servicesData_ = list;
        for (const Json& record : list) {
            msg_info("Select service and press 'Connect'");
            if (!record.is_object() || !record.contains("name") || !record["name"].is_string())
                throw Error("A service record has no \"name\"");
            const std::string name = record["name"].get<std::string>();
            logger().debug("Add %s to services items", name);
            services->addItem(QString::fromStdString(name));
        }
    } catch (const std::exception& e) {
        logFailure(e.what());
    }
}

void LoginController::services_changed() {
    logger().debug(dialog() ? "servicesChangedEvent data:%s %s" : "services_changed data:%s %s",
                   servicesData_ ? servicesData_->dump() : std::string("None"), services->count());
    if (services->count() == 0) servicesData_.reset();
    services->setEnabled(nonEmptyList(servicesData_));
    connect_update();
}

void LoginController::connect_update() {
    logger().debug("connect_update");
    connectButton->setEnabled(services->isEnabled() && nonEmptyList(servicesData_));
}

void LoginController::connect_clicked() {
    logger().debug(dialog() ? "connectClickedEvent" : "connect_clicked");
    try {
        const int index = services->currentIndex();
        if (!nonEmptyList(servicesData_) || index < 0 || size_t(index) >= servicesData_->size())
            throw Error("No service is chosen");
        const Json& record = (*servicesData_)[size_t(index)];
        const std::string pool = idText(record.at("id"));
        const std::string transport = idText(record.at("transports").at(0).at("id"));
        if (dialog()) {
            const std::string url = api_->connect(pool, transport);
            logger().debug("connectClickedEvent URL: %s", origin(url));
            openConnection(QString::fromStdString(url));
            return;
        }
        const Json ticket = api_->enable(pool, transport);
        if (!ticket.contains("ticket") || !ticket.contains("scrambler"))
            throw Error("ticket or scrambler is None");
        const Json transportData = api_->client(idText(ticket["ticket"]), idText(ticket["scrambler"]));
        if (!transportData.is_string()) throw Error("The connection script is not a text");
        const std::string script = decodeConnectionScript(transportData.get<std::string>());
        logger().debug("Run Kelvamoor script: %s characters",
                       static_cast<unsigned long>(QString::fromStdString(script).size()));
        runScript(*this, script);
    } catch (const std::exception& e) {
        logFailure(e.what());
    }
}

void LoginController::set_logo(const QString& path) {
    logo->setPixmap(QPixmap(path));
}

void LoginController::quit() {
    logger().debug("_quit");
    if (clearTimer_) clearTimer_->stop();
}

} // namespace client::legacy

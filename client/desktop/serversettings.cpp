/*
 * Holds one profile's sign-in form and the broker client built from its address. load fills the
 * form and fetches the authenticator list; Ok goes through accept_s, which runs sign_true and then
 * acceptProfile. The index of each combo entry matches the same index in authData_ because both
 * are filled from one list in order. When a broker request fails its certificate check,
 * trustCertificate asks the user, pins the approved key into a fresh client and the request is
 * retried once. clear drops the client, the pin and the loaded profile, so the next profile starts
 * unpinned.
 */
#include "client/desktop/serversettings.h"

#include "client/app/boxseam.h"
#include "client/app/messagebox.h"
#include "client/broker/httptransfer.h"
#include "client/broker/rest.h"
#include "client/connection/connection.h"
#include "client/core/log.h"
#include "client/core/translate.h"
#include "client/desktop/constants.h"
#include "client/desktop/taskrequest.h"
#include "client/tools/urlsplit.h"
#include "client/app/canceled.h"

#include "ui_serversettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <sstream>

namespace client::desktop {

using kelvamoor::KELVAMOOR;
using store::Json;
using store::Settings;
using ui::tasks::Canceled;

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The identifier of an authenticator record; a record without one is a broken reply.
std::string authOf(const Json& record) {
    // Only an object is searched; any other record falls to the error below.
    auto auth = record.is_object() ? record.find("auth") : record.end();
    if (auth == record.end() || !auth->is_string()) throw Error("Wrong authenticator record in the list");
    return auth->get<std::string>();
}

// Signs in by the client's own address; a record without "type" is an ordinary authenticator.
bool isIpAuth(const Json& record) {
    // Called only after authOf accepted the same record, so `record` is an object here.
    auto type = record.find("type");
    return type != record.end() && type->is_string() && type->get<std::string>() == AUTH_TYPE_IP;
}

} // namespace

ServerSettings::ServerSettings(QWidget* parent, const std::optional<Settings>& settings,
                               std::optional<double> timeout)
    : QDialog(parent), ui_(std::make_unique<Ui::server_setting>()), parent_(parent), timeout_(timeout) {
    ui_->setupUi(this); // object name "server_setting"; title and labels in that translation context

    // Wider than Qt's hint, so that the address fits; not resizable.
    const QSize hint = sizeHint();
    // With a hint 400 pixels wide, the fixed width is 648; load never goes below it.
    baseWidth_ = int(hint.width() * 1.62);
    setFixedSize(baseWidth_, hint.height());
    setModal(true);

    connect(login(), &QLineEdit::textChanged, this, &ServerSettings::loginChangedEvent);
    login()->setMaxLength(LOGIN_LENGTH_MAX);
    loginMinLength_ = LOGIN_LENGTH_MIN;
    loginRegexp_ = QRegularExpression(LOGIN_REGEXP);
    // The validator stops the user from typing a text the pattern rejects, so check only needs to
    // count characters.
    login()->setValidator(new QRegularExpressionValidator(loginRegexp_, login()));

    connect(password(), &QLineEdit::textChanged, this, &ServerSettings::passwordChangedEvent);
    password()->setMaxLength(PASSWORD_LENGTH_MAX);
    passwordMinLength_ = PASSWORD_LENGTH_MIN;
    passwordRegexp_ = QRegularExpression(PASSWORD_REGEXP);
    password()->setValidator(new QRegularExpressionValidator(passwordRegexp_, password()));

    connect(buttonBox(), &QDialogButtonBox::accepted, this, &ServerSettings::accept_s);
    connect(buttonBox(), &QDialogButtonBox::rejected, this, &ServerSettings::reject);

    // The form starts with no client and an empty authenticator list; a given profile then loads
    // over that.
    clear();
    if (settings) load(*settings);
}

ServerSettings::~ServerSettings() = default;

QLabel* ServerSettings::url() const {
    return ui_->serverl_url;
}
QLineEdit* ServerSettings::comment() const {
    return ui_->server_commentLineEdit;
}
QComboBox* ServerSettings::authenticator() const {
    return ui_->server_authComboBox;
}
QLineEdit* ServerSettings::login() const {
    return ui_->server_loginLineEdit;
}
QLineEdit* ServerSettings::password() const {
    return ui_->server_passLineEdit;
}
QCheckBox* ServerSettings::remember() const {
    return ui_->rememberMeCheckBox;
}
QDialogButtonBox* ServerSettings::buttonBox() const {
    return ui_->buttonBox;
}

// The pin, once the user trusted a certificate, goes into every client made afterwards, including
// each sign-in attempt's, until clear empties it.
std::shared_ptr<KELVAMOOR> ServerSettings::newClient(const std::string& url) const {
    KELVAMOOR::Options options;
    options.url = url;
    options.ssl_verify = true;
    options.timeout = timeout_;
    options.pinnedPublicKey = pinnedPublicKey_;
    return std::make_shared<KELVAMOOR>(options);
}

void ServerSettings::trustCertificate(const http::CertificateError& refused) {
    const QUrl broker(QString::fromStdString(address_));
    const QString host = broker.host();
    const int port = broker.port(443);
    // A time-out of 2.5 seconds gives 2500 ms; with none, the broker client's REQUEST_TIMEOUT is
    // used. A URL without a port is probed at 443.
    const int waitMs = int((timeout_ ? *timeout_ : KELVAMOOR::REQUEST_TIMEOUT) * 1000);
    const QList<QSslError> errors =
        taskRequest([host, port, waitMs] { return certificateErrorsOf(host, port, waitMs); });
    // The connection mode's question, through the one box seam.
    const auto ask = certificateQuestion(parent_);
    pinnedPublicKey_ = approvedPublicKeyPin(host, port, errors, ask);
    // An empty pin means the user refused, so the original refusal's text is thrown instead.
    if (pinnedPublicKey_.empty()) throw Error(refused.what());
    api_ = newClient(address_);
}

// clear comes first so that nothing of an earlier profile, neither its client nor its pin, serves
// this one.
void ServerSettings::load(Settings settings) {
    clear();
    settings_ = std::move(settings);
    std::ostringstream generic;
    generic << "<client.store.Settings object at " << static_cast<const void*>(&*settings_) << ">";
    logger().debug("Load: " + generic.str()); // no field of the profile reaches the log
    id_ = settings_->id;

    // A missing or empty URL leaves no client; the address stays empty and no list is fetched, and
    // Ok stays as check last set it.
    if (settings_->url && !settings_->url->empty()) api_ = newClient(*settings_->url);
    address_ = api_ ? api_->url() : std::string();
    url()->setText(QString::fromStdString(withoutUserInfo(address_)));
    // A long address is shown whole (its port last): the dialog grows for it, and never shrinks below its
    // first width.
    setFixedSize(std::max(baseWidth_, sizeHint().width()), sizeHint().height());

    login()->setText(QString::fromStdString(settings_->login.value_or("")));
    password()->setText(QString::fromStdString(settings_->password.value_or("")));
    comment()->setText(QString::fromStdString(settings_->comment));
    remember()->setChecked(settings_->remember.value_or(false));

    if (api_) {
        // A failure here, a cancel included, leaves load half done and reaches the caller; edit
        // shows it.
        getAuthenticators();
        check();
    }
}

Json ServerSettings::dump() const {
    Json auth = nullptr;
    const int index = authenticator()->currentIndex();
    // With the combo empty after clear the index is -1, so `auth` is null rather than a stale
    // record's.
    if (authData_ && authData_->is_array() && index >= 0 && size_t(index) < authData_->size())
        auth = authOf((*authData_)[size_t(index)]);
    return Json{{"id", id_ ? Json(*id_) : Json(nullptr)}, {"url", address_},
                {"login", utf8(login()->text())},         {"password", utf8(password()->text())},
                {"comment", utf8(comment()->text())},     {"auth", auth},
                {"remember", remember()->isChecked()}};
}

void ServerSettings::clear() {
    api_.reset();
    // The pin belongs to the loaded profile's broker and must not follow into another profile.
    pinnedPublicKey_.clear();
    id_.reset();
    authenticator()->clear();
    settings_.reset();
}

void ServerSettings::edit(const std::optional<Settings>& settings, const Failback& failback) {
    try {
        if (settings) load(*settings);
        // A failback means a new profile from the add dialog; a remembered user has the login, so
        // the password comes first.
        if (failback)
            comment()->setFocus(); // a new server still needs a name
        else if (remember()->isChecked())
            password()->setFocus();
        else
            login()->setFocus();
        if (isAutoRun() && !password()->text().isEmpty() && !login()->text().isEmpty()) {
            // A failed automatic sign-in has shown its error already; the form is then shown for
            // correction.
            if (!accept_s()) show();
        } else {
            show();
        }
    } catch (const Canceled&) {
    } catch (const std::exception& error) {
        showCritical(parent_, error, translate("client", "Connection error"));
        // Handing the error back lets the add dialog reappear with the address as typed.
        if (failback) failback(error);
    }
}

void ServerSettings::getAuthenticators() {
    const auto fetch = [this] {
        // The task keeps its own reference, so the client lives on if the user cancels while the
        // request runs.
        const std::shared_ptr<KELVAMOOR> api = api_;
        return taskRequest([api] { return api->auth_list(); });
    };
    Json list;
    try {
        list = fetch();
    } catch (const http::CertificateError& refused) {
        trustCertificate(refused);
        // A second certificate failure on the retry is not caught and reaches the caller.
        list = fetch();
    }
    if (!list.is_array() || list.empty()) throw Error("Authenticator list is None");
    std::vector<QString> names;
    // All names are read first, so a broken record throws before the combo or authData_ changes.
    for (const Json& record : list)
        names.push_back(QString::fromStdString(authOf(record)));

    authData_ = std::move(list);
    for (const QString& name : names)
        authenticator()->addItem(name);
    const QString wanted = QString::fromStdString(settings_ ? settings_->auth.value_or("") : "");
    const int found = authenticator()->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // No exact, case-sensitive match leaves the first entry, which the combo selected when it was
    // added.
    if (found >= 0) authenticator()->setCurrentIndex(found);
}

bool ServerSettings::check() {
    const bool enabled = login()->text().size() >= loginMinLength_ &&
                         password()->text().size() >= passwordMinLength_ && authenticator()->count() > 0;
    for (QAbstractButton* button : buttonBox()->buttons())
        if (buttonBox()->buttonRole(button) == QDialogButtonBox::AcceptRole) button->setEnabled(enabled);
    return enabled;
}

void ServerSettings::loginChangedEvent(const QString& text) {
    logger().debug("loginChangedEvent : " + utf8(text));
    check();
}

void ServerSettings::passwordChangedEvent(const QString&) {
    logger().debug("passwordChangedEvent : *****"); // not even the length of the password
    check();
}

bool ServerSettings::sign_true() {
    try {
        if (!api_) throw Error(utf8(translate("client", "Server address is not set")));
        const int index = authenticator()->currentIndex();
        // A list that was never fetched, or that arrived empty, gives the same error as in
        // getAuthenticators.
        if (!authData_ || !authData_->is_array() || authData_->empty())
            throw Error("Authenticator list is None");
        if (index < 0 || size_t(index) >= authData_->size())
            throw Error(utf8(translate("client", "Authenticator is not selected")));
        const Json& record = (*authData_)[size_t(index)];
        const std::string auth = authOf(record);

        // Every attempt gets a client of its own: it holds no password of an earlier attempt, and a request
        // the user abandoned keeps using its own client alone.
        api_ = newClient(address_);
        std::string username;
        std::optional<std::string> secret;
        if (isIpAuth(record)) {
            // IP authentication signs in under the client's host name, with no password sent.
            username = api_->hostbyname();
        } else {
            username = utf8(login()->text());
            secret = utf8(password()->text());
        }
        // The lambda reads api_ at each call, so the retry after trustCertificate uses the new
        // pinned client.
        const auto signIn = [&] {
            const std::shared_ptr<KELVAMOOR> api = api_;
            return taskRequest([api, username, secret, auth] { return api->login(username, secret, auth); });
        };
        bool result = false;
        try {
            result = signIn();
        } catch (const http::CertificateError& refused) {
            trustCertificate(refused);
            result = signIn();
        }
        if (result) {
            logger().info("Login %s authentication is successful, auth: %s", username, auth);
            return true;
        }
        logger().error("Login %s authentication is failed, auth: %s", username, auth);
        throw Error(utf8(translate("client", "Authentication is failed")));
    } catch (const Canceled&) {
    } catch (const std::exception& error) {
        showCritical(parent_, error);
    }
    return false;
}

bool ServerSettings::accept_s() {
    // The profile is announced only when the broker accepted the sign-in.
    if (!sign_true()) return false;
    return acceptProfile();
}

bool ServerSettings::acceptProfile() {
    try {
        hide();
        // The profile is built from the form as it stands, so a password the user edited after
        // loading is the one saved.
        Settings profile(dump());
        // Not part of the form: the loaded profile's choice stands (verification unless it says otherwise).
        profile.ssl_verify = settings_ ? settings_->ssl_verify : true;
        // An unsaved profile, such as a new one from the add dialog, is only announced here;
        // storing it falls to the receiver of `success`.
        if (settings_ && settings_->isSaved()) {
            if (const std::optional<std::string> refused = profile.save()) {
                // Signed in all the same; only the next opening will ask for the password again.
                askBox({BoxKind::Warning, parent_, translate("client", "Warning"),
                        translate("client", "The password could not be kept, the user is not remembered: %1")
                            .arg(QString::fromStdString(*refused)),
                        QMessageBox::Ok, QMessageBox::NoButton});
            }
        }
        // Emitted after any save warning, so a refused save still signs the user in.
        Q_EMIT success(profile);
        return true;
    } catch (const std::exception& error) {
        showCritical(parent_, error);
        return false;
    }
}

void ServerSettings::accept() {
    // Only the profile step runs; Ok's `accepted` goes through accept_s, which signs in first.
    acceptProfile();
}

void ServerSettings::reject() {
    // Forgetting the client and pin before hiding means the next edit must load a profile again.
    clear();
    hide();
}

} // namespace client::desktop

#pragma once
// The sign-in dialog of one server profile: the broker's address, a comment, the broker's authenticators,
// user name, password and "Remember user". Loading a profile fetches the authenticator list; Ok signs in to
// the broker, stores the profile where it belongs in the settings file and announces it with `success`.
// Broker requests run behind the modal request-task dialog; every failure is shown here and never thrown
// out of a slot.

#include "client/broker/httptransfer.h"
#include "client/broker/kelvamoor.h"
#include "client/desktop/failback.h"
#include "client/store/settings.h"

#include <QDialog>
#include <QRegularExpression>

#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace Ui {
class server_setting;
}

namespace client::desktop {

class ServerSettings : public QDialog {
    Q_OBJECT
  public:
    // `timeout`: seconds for every broker request of the dialog (none: the broker client's default).
    explicit ServerSettings(QWidget* parent = nullptr,
                            const std::optional<store::Settings>& settings = std::nullopt,
                            std::optional<double> timeout = std::nullopt);
    ~ServerSettings() override;

    // Takes the profile into the form; with an address, fetches the broker's authenticators (modal request)
    // and runs `check`. Errors of that request, the user's cancel included, reach the caller.
    void load(store::Settings settings);
    // The profile record of the form: id, url, login, password (in the clear), comment, auth, remember.
    store::Json dump() const;
    // Forgets the loaded profile and its broker client and empties the authenticator list; the field texts
    // stay.
    void clear();

    // Sign in at once, without the form, whenever `edit` finds login and password filled.
    void setAutoRun(bool value = true) { autoRun_ = value; }
    bool isAutoRun() const { return autoRun_; }

    // Fills the authenticator list from the broker and preselects the loaded profile's authenticator.
    void getAuthenticators();
    // Enables Ok when login and password are filled and an authenticator is listed; answers that.
    bool check();
    // The sign-in request; shows its failures itself and answers whether the broker accepted it.
    bool sign_true();
    // Ok: the sign-in, then `acceptProfile` when it succeeded.
    bool accept_s();
    // Hides the form, builds the profile from it, saves it when the loaded profile is a saved one, and
    // announces it. Shows its failures itself; answers whether `success` was emitted.
    bool acceptProfile();

    // The loaded profile's id, the loaded profile and its broker client (none when not loaded).
    const std::optional<std::string>& id() const { return id_; }
    const std::optional<store::Settings>& settings() const { return settings_; }
    const std::shared_ptr<kelvamoor::KELVAMOOR>& api() const { return api_; }
    // The authenticator records last received (none before the first list).
    const std::optional<store::Json>& authenticatorData() const { return authData_; }

    QLabel* url() const;
    QLineEdit* comment() const;
    QComboBox* authenticator() const;
    QLineEdit* login() const;
    QLineEdit* password() const;
    QCheckBox* remember() const;
    QDialogButtonBox* buttonBox() const;

  public Q_SLOTS:
    // Loads `settings` when given (else keeps the loaded profile), then shows the form or, with automatic
    // sign-in and both texts filled, signs in at once. A failure to load is shown under "Connection error"
    // and then handed to `failback`; the user's cancel ends it silently.
    void edit(const std::optional<client::store::Settings>& settings = std::nullopt,
              const client::desktop::Failback& failback = {});
    void loginChangedEvent(const QString& text);
    void passwordChangedEvent(const QString& text);
    // The profile step of a successful sign-in (see acceptProfile); sets no result code.
    void accept() override;
    // Cancel, Escape, closing the window: forgets the loaded profile and hides the form.
    void reject() override;

  Q_SIGNALS:
    void success(const client::store::Settings& profile);

  private:
    // A certificate of the broker that failed the checks: the connection mode's question (an approval for
    // this host and port is remembered), and when trusted, a new broker client pinned to it. Throws
    // client::Error with the refusal's text when it is not trusted.
    void trustCertificate(const http::CertificateError& refused);
    // A new broker client for `url` that verifies TLS and uses the dialog's time-out.
    std::shared_ptr<kelvamoor::KELVAMOOR> newClient(const std::string& url) const;

    std::unique_ptr<Ui::server_setting> ui_;
    QWidget* parent_;
    std::optional<double> timeout_;
    std::shared_ptr<kelvamoor::KELVAMOOR> api_; // shared with a request that may still run after a cancel
    std::string address_;                       // the broker client's base address; empty without one
    std::optional<std::string> id_;
    std::optional<store::Settings> settings_;
    bool autoRun_ = false;
    std::optional<store::Json> authData_;
    std::string pinnedPublicKey_; // of a certificate the user trusts for the loaded profile's broker
    int loginMinLength_;
    int passwordMinLength_;
    QRegularExpression loginRegexp_;
    QRegularExpression passwordRegexp_;
    int baseWidth_ = 0; // the fixed width before any address is shown
};

} // namespace client::desktop

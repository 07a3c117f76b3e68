#pragma once
// The legacy login window's controller: binds the log-in form, loads the broker's authenticators, signs in by
// password, by this computer's address or by an NFC card, lists the user's services and connects to one.
// The window variant runs the broker's connection script itself; the dialog variant hands the connection URL
// to the connection window. Every handler runs on the GUI thread and blocks it for its broker calls.

#include "client/broker/kelvamoor.h"
#include "client/nfc/nfc.h"

#include <QObject>
#include <QPointer>
#include <QRegExp>
#include <QTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class Ui_client;

namespace client::legacy {

class LoginController : public QObject {
    Q_OBJECT
  public:
    enum class Variant { Window, Dialog };

    struct Setup {
        Variant variant = Variant::Window;
        // The broker: an address with "://" is a URL; a bare host (optionally ":port") goes over https.
        std::string address;
        bool sslVerify = true;
        // The reader the NFC-card sign-in polls (window variant only).
        nfc::Library* reader = &nfc::libnfc();
        // Owner of the dialog variant's error boxes.
        QWidget* boxParent = nullptr;
    };

    // Binds the form's widgets and loads the authenticators. Throws client::Error "url or host broker
    // address is not set" for an empty address.
    LoginController(Ui_client& ui, const Setup& setup, QObject* parent = nullptr);
    ~LoginController() override;

    // Shows an error box over the box parent; tests replace it.
    std::function<void(QWidget*, const QString&)> criticalBox;
    // Runs a connection script in the window variant's scope; tests and the program may replace it.
    std::function<void(LoginController&, const std::string&)> runScript;
    // Opens the connection window with a URL (dialog variant); tests may replace it.
    std::function<void(const QString&)> openConnection;

    void msg_clear();
    void msg_error(const QString& msg);
    void msg_info(const QString& msg);
    void login_textChanged(const QString& text);
    void password_textChanged(const QString& text);
    void sign_true();
    bool is_login() const;
    void set_auth(bool status = false);
    void sign_false();
    void sign_clicked();
    void sign_check();
    void sign_enabled(std::optional<bool> enable = std::nullopt);
    void services_update();
    void services_changed();
    void connect_update();
    void connect_clicked();
    void auths();
    void authenticator_changed();
    void set_logo(const QString& path);
    void quit();

    kelvamoor::KELVAMOOR& api() { return *api_; }
    const std::optional<kelvamoor::Json>& authenticatorData() const { return authenticatorData_; }
    const std::optional<kelvamoor::Json>& servicesData() const { return servicesData_; }
    QTimer* clearTimer() const { return clearTimer_; }
    bool auth_user = false;

    // The form's widgets, under the controller's names; the form owns them.
    QLabel* loginLabel;
    QLineEdit* login;
    QLabel* passwordLabel;
    QLineEdit* password;
    QComboBox* authenticator;
    QPushButton* sign;
    QComboBox* services;
    QPushButton* connectButton;
    QLabel* message;
    QLabel* logo;

  private:
    bool dialog() const { return variant_ == Variant::Dialog; }
    void newBrokerClient();
    // The failure steps of a sign-in; `login` is what the info line names.
    void signInFailed(const std::string& login);
    void logFailure(const char* what);

    Variant variant_;
    kelvamoor::KELVAMOOR::Options apiOptions_;
    std::unique_ptr<kelvamoor::KELVAMOOR> api_;
    nfc::Library* reader_;
    std::unique_ptr<nfc::NFC> nfc_;
    QWidget* boxParent_;
    QRegExp loginRegexp_, passwordRegexp_;
    std::optional<kelvamoor::Json> authenticatorData_, servicesData_;
    QPointer<QTimer> clearTimer_;
};

// How an identifier appears in the log: its first two characters, the rest masked.
std::string maskedIdentifier(const std::string& text);

} // namespace client::legacy

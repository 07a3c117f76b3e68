#pragma once
// What the two legacy log-in controllers share: binds the log-in form, loads the broker's authenticators,
// signs in and out, lists the user's services and connects to one. The window variant (WindowController)
// signs in by NFC card too and runs the broker's connection script itself; the dialog variant
// (DialogController) shows its failures in boxes and hands the connection URL to the connection window.
// Every handler runs on the GUI thread and blocks it for its broker calls.

#include "client/broker/kelvamoor.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Ui_client;

namespace client::legacy {

class LoginController : public QObject {
    Q_OBJECT
  public:
    struct Setup {
        // The broker: an address with "://" is a URL; a bare host (optionally ":port") goes over https.
        std::string address;
        bool sslVerify = true;
    };

    ~LoginController() override;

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

  protected:
    // Binds the form's widgets. Throws client::Error "url or host broker address is not set" for an empty
    // address. The variant's constructor calls load() once it is complete.
    LoginController(Ui_client& ui, const Setup& setup, QObject* parent);
    // The first state: message line cleared, logo shown, authenticators loaded.
    void load();

    // The names the variant's debug lines give its handlers.
    struct HandlerNames {
        const char* authenticatorChanged;
        const char* signClicked;
        const char* servicesChanged;
        const char* connectClicked;
    };
    virtual const HandlerNames& names() const = 0;

    // Credentials the variant gathers itself for an authenticator type; nothing when the type takes the
    // typed texts. `shown` is what the log may name of the login.
    struct Credentials {
        std::optional<std::string> user, secret;
        std::string shown;
    };
    virtual std::optional<Credentials> ownCredentials(const std::string& authType) = 0;
    // A failure of a handler: logged, and shown where the variant shows failures.
    virtual void logFailure(const std::exception& e) = 0;
    virtual void showFailure(const std::exception& e) = 0;
    // The sign button may be on for typed credentials.
    virtual bool typedSignInAllowed() const { return true; }
    // A change of the login or password field as the variant logs it.
    virtual void logTextChange(bool passwordField, const QString& text) {
        (void)passwordField;
        (void)text;
    }
    // A broker id as text: a text as it is, anything else in its JSON form.
    static std::string idText(const kelvamoor::Json& id);

    // Connects to the service's first transport.
    virtual void connectTo(const std::string& pool, const std::string& transport) = 0;
    // A connect that failed: logged, and shown on the message line.
    void connectFailed(const std::exception& e);

  private:
    void newBrokerClient();
    // The failure steps of a sign-in; `shown` is what the info line names, `cause` what the warning says.
    void signInFailed(const std::string& shown, const std::string& cause);

    kelvamoor::KELVAMOOR::Options apiOptions_;
    std::unique_ptr<kelvamoor::KELVAMOOR> api_;
    std::optional<kelvamoor::Json> authenticatorData_, servicesData_;
    QPointer<QTimer> clearTimer_;
};

// How an identifier appears in the log: its first two characters, the rest masked.
std::string maskedIdentifier(const std::string& text);

} // namespace client::legacy

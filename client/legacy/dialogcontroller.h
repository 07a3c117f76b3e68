#pragma once
// The legacy log-in dialog's controller: signs in by password or by this computer's address (a card
// authenticator takes the typed texts), shows its failures in an error box over the dialog's parent and
// hands the chosen service's connection URL to the connection window.

#include "client/legacy/logincontroller.h"

class QWidget;

namespace client::legacy {

class DialogController : public LoginController {
    Q_OBJECT
  public:
    struct Setup : LoginController::Setup {
        // Owner of the error boxes.
        QWidget* boxParent = nullptr;
    };

    // Binds the form's widgets and loads the authenticators; a failed loading is shown in the error box.
    DialogController(Ui_client& ui, const Setup& setup, QObject* parent = nullptr);

  Q_SIGNALS:
    // The chosen service's connection URL; the controller's own openConnection takes it.
    void connectionRequested(const QString& url);

  public Q_SLOTS:
    // Runs a connection window on `url`; a refused URL fails the connect like any other failure.
    void openConnection(const QString& url);

  protected:
    const HandlerNames& names() const override;
    std::optional<Credentials> ownCredentials(const std::string&) override { return std::nullopt; }
    void logFailure(const std::exception& e) override;
    void showFailure(const std::exception& e) override;
    bool typedSignInAllowed() const override;
    void logTextChange(bool passwordField, const QString& text) override;
    void connectTo(const std::string& pool, const std::string& transport) override;

  private:
    QWidget* boxParent_;
};

} // namespace client::legacy

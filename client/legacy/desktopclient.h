#pragma once
// The legacy login dialog: log-in form, controller and modal dialog in one. It signs in by password or by
// this computer's address, lists the user's services and hands the chosen one's connection URL to the
// connection window. A caller makes it and shows it; nothing in the program opens it.

#include "client/legacy/logincontroller.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>
#include <memory>

class Ui_client;

namespace client::legacy {

class DesktopClient : public QDialog {
    Q_OBJECT
  public:
    // Loads the authenticators before it returns. Without `url`, the broker is looked up through DNS with the
    // configured address as the fallback; `force` turns certificate verification off. Throws client::Error
    // "url or host broker address is not set" when there is no broker address at all.
    explicit DesktopClient(QWidget* parent = nullptr, const QString& url = {}, bool force = false);
    ~DesktopClient() override;

    LoginController& controller() { return *controller_; }
    Ui_client& ui() { return *ui_; }

    // Starts or stops the busy indicator, when there is one (nothing makes one).
    void spinner(bool enable = false);

    // Asks the close question (title, text) and answers the button; tests replace it.
    std::function<QMessageBox::StandardButton(QWidget*, const QString&, const QString&)> question;

  public Q_SLOTS:
    // Escape goes through the close confirmation too.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::unique_ptr<Ui_client> ui_;
    QWidget* parent_;
    std::unique_ptr<LoginController> controller_;
    struct Spinner {
        virtual ~Spinner() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
    };
    std::unique_ptr<Spinner> spinner_;
};

} // namespace client::legacy

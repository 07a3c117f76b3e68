#pragma once
// The legacy login dialog: the log-in form and its controller in a modal dialog. It signs in by password or
// by this computer's address, lists the user's services and hands the chosen one's connection URL to the
// connection window. A caller makes it and shows it; nothing in the program opens it.

#include "client/legacy/dialogcontroller.h"

#include <QDialog>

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

    DialogController& controller() { return *controller_; }

  public Q_SLOTS:
    // Escape goes through the close confirmation too.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::unique_ptr<Ui_client> ui_;
    QWidget* parent_;
    std::unique_ptr<DialogController> controller_;
};

} // namespace client::legacy

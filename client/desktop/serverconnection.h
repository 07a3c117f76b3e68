#pragma once
// The "Add server" dialog: one field for a broker host (name or IPv4 address) with an optional port. Ok hands
// a new profile holding only that address to the receiver of `success`, with a callback that brings the
// dialog back, text kept, when the receiver cannot use the address. It never contacts the broker itself.

#include "client/desktop/failback.h"
#include "client/store/settings.h"

#include <QDialog>
#include <QRegularExpression>

#include <memory>

class QDialogButtonBox;
class QLineEdit;
class QShowEvent;

namespace Ui {
class server_connection;
}

namespace client::desktop {

class ServerConnection : public QDialog {
    Q_OBJECT
  public:
    explicit ServerConnection(QWidget* parent = nullptr);
    ~ServerConnection() override;

    // Empties the field and shows the dialog without waiting.
    void display();
    void clear();
    // Enables Ok for a text of at least `minLength` characters; answers whether Ok is enabled.
    bool check();
    // The failure callback's target: shows the dialog again with the address as typed. The error is shown
    // by the receiver already.
    void fail(const std::exception& error);

    QLineEdit* address() const { return address_; }
    QDialogButtonBox* buttonBox() const;
    const QRegularExpression& regexp() const { return regexp_; }
    int minLength() const { return minLength_; }

  public Q_SLOTS:
    // Hides the dialog and announces the address; sets no result code.
    void accept() override;
    // Hides the dialog and empties the field (Cancel, Escape, closing the window).
    void reject() override;

  Q_SIGNALS:
    void success(const client::store::Settings& profile, const client::desktop::Failback& failback);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::unique_ptr<Ui::server_connection> ui_;
    QLineEdit* address_;
    QRegularExpression regexp_;
    int minLength_;
};

} // namespace client::desktop

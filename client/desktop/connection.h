#pragma once
// One desktop offered to the signed-in user: the checked record of the broker, the broker client that listed
// it, and the start of a connection: the broker enables the desktop for a transport in a background task,
// then the connection window runs on the answer's URL until it has closed.
//
// Held by shared pointer: the list row holds one, every handler that can nest an event loop holds another
// while it runs, and so does the connection window until it has ended, so a rebuild of the list never
// destroys a connection in use.

#include "client/desktop/servicerecord.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace client::kelvamoor {
class KELVAMOOR;
}
namespace ui::tasks {
class Lane;
class QNetworkRequestDialog;
struct Failure;
} // namespace ui::tasks

namespace client::desktop {

// How many connections of one list are being requested or have their window open.
struct ConnectionsInUse {
    int count = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // `lane` is where the broker client's calls run (shared with the list's own requests); `inUse` counts
    // this connection while it is busy.
    Connection(ServiceRecord record, std::shared_ptr<kelvamoor::KELVAMOOR> api, QWidget* parent,
               std::shared_ptr<ui::tasks::Lane> lane, std::shared_ptr<ConnectionsInUse> inUse);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Asks the broker for a connection URL over transport `id`; none, empty or "0": the first transport.
    // Without transports: a warning box and nothing else. Throws client::Error when the record has no id.
    void transport(const std::optional<QString>& id = std::nullopt);
    // Opens the connection window on `url` and stays busy until the window has ended; errors are shown, never
    // thrown.
    void connect(const QString& url);
    bool isAutoRun() const { return record_.autorun; }

    const ServiceRecord& record() const { return record_; }
    const std::shared_ptr<kelvamoor::KELVAMOOR>& api() const { return api_; }
    // The request task, made at first use.
    ui::tasks::QNetworkRequestDialog* task();

  private:
    void setBusy(bool busy);
    void failed(const ui::tasks::Failure& failure);

    ServiceRecord record_;
    std::shared_ptr<kelvamoor::KELVAMOOR> api_;
    QPointer<QWidget> parent_;
    std::shared_ptr<ui::tasks::Lane> lane_;
    std::shared_ptr<ConnectionsInUse> inUse_;
    QPointer<ui::tasks::QNetworkRequestDialog> task_;
    // True from transport() until the request failed or the window has closed.
    bool busy_ = false;
    // Set while the broker's answer is awaited: a rebuild of the list must not drop the user's request.
    std::shared_ptr<Connection> awaiting_;
};

} // namespace client::desktop

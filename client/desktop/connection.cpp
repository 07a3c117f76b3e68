/*
 * Asks the broker in a background task to enable the desktop for a transport, then runs the
 * connection window on the returned URL. transport starts the task; success clears awaiting_ and
 * calls connect, and failure calls failed. setBusy keeps the shared in-use count in step with
 * busy_.
 */
#include "client/desktop/connection.h"

#include "client/broker/kelvamoor.h"
#include "client/connection/connection.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/app/messagebox.h"
#include "client/desktop/taskrequest.h"
#include "client/ui/networkrequestdialog.h"

#include <QCoreApplication>

namespace client::desktop {

Connection::Connection(ServiceRecord record, std::shared_ptr<kelvamoor::KELVAMOOR> api, QWidget* parent,
                       std::shared_ptr<ui::tasks::Lane> lane, std::shared_ptr<ConnectionsInUse> inUse)
    : record_(std::move(record)), api_(std::move(api)), parent_(parent), lane_(std::move(lane)),
      inUse_(inUse ? std::move(inUse) : std::make_shared<ConnectionsInUse>()) {}

Connection::~Connection() {
    // Gives back this connection's count if it was still busy.
    setBusy(false);
    // The task may be delivering one of its signals further up the stack.
    if (task_) task_->deleteLater();
}

ui::tasks::QNetworkRequestDialog* Connection::task() {
    if (task_) return task_;
    task_ = new ui::tasks::QNetworkRequestDialog(nullptr, {}, lane_);
    task_->setShowTimer(3);
    // Handlers hold only a weak pointer, so the task never keeps the connection alive by itself.
    std::weak_ptr<Connection> weak = weak_from_this();
    QObject::connect(task_, &ui::tasks::QNetworkRequestDialog::success, task_,
                     [weak](const std::any& result) {
                         if (auto self = weak.lock()) {
                             self->awaiting_.reset();
                             self->connect(std::any_cast<QString>(result));
                         }
                     });
    QObject::connect(task_, &ui::tasks::QNetworkRequestDialog::failure, task_,
                     [weak](const ui::tasks::Failure& failure) {
                         if (auto self = weak.lock()) self->failed(failure);
                     });
    return task_;
}

void Connection::transport(const std::optional<QString>& id) {
    if (record_.transports.empty()) {
        showWarning(parent_, QCoreApplication::translate("client", "Transport for connection is not set"));
        return;
    }
    if (!record_.id) throw Error("The desktop has no id");
    // An id of "0" counts as none: "0" or "" picks the record's first transport, while "7" is used
    // as given.
    const bool given = id && !id->isEmpty() && *id != "0";
    const std::string pool = record_.id->toStdString();
    const std::string transportId = (given ? *id : record_.transports.front().id).toStdString();
    std::shared_ptr<kelvamoor::KELVAMOOR> api = api_;
    task()->start([api, pool, transportId]() -> std::any {
        return QString::fromStdString(api->connect(pool, transportId));
    });
    setBusy(true);
    // Self-reference until the answer arrives, so dropping the list row does not lose the request;
    // success and failure both reset it.
    awaiting_ = shared_from_this();
}

void Connection::failed(const ui::tasks::Failure& failure) {
    auto self = shared_from_this(); // the box below nests an event loop
    // Resetting awaiting_ alone could destroy this connection; the local self above keeps it until
    // the method returns.
    awaiting_.reset();
    setBusy(false);
    showTaskErrors(failure);
}

void Connection::connect(const QString& url) {
    auto self = shared_from_this(); // the box below nests an event loop
    setBusy(true);
    try {
        // Its path holds the ticket and the scrambler.
        logger().info("Connect to application %s", redact::url(url.toStdString()));
        QPointer<KelvamoorConnection> window = KelvamoorConnection::runFor(url);
        // Busy until the window has ended, which is after the script's clean-up; the window holds us till
        // then, so a rebuild of the list meanwhile does not destroy us.
        const auto done = [self] { self->setBusy(false); };
        // Either signal clears busy and setBusy ignores the second; the lambda's copy of self
        // keeps this alive as long as those connections last.
        QObject::connect(window, &KelvamoorConnection::ended, done);
        QObject::connect(window, &QObject::destroyed, done);
        return;
    } catch (const std::exception& e) {
        showCritical(parent_, e);
    }
    // Reached only when opening the window threw.
    setBusy(false);
}

void Connection::setBusy(bool busy) {
    // Repeated calls with the same value change nothing, so the count never counts a connection
    // twice.
    if (busy == busy_) return;
    busy_ = busy;
    inUse_->count += busy ? 1 : -1;
}

} // namespace client::desktop

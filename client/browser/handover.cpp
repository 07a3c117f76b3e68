#include "client/browser/handover.h"

#include "client/connection/connection.h"
#include "client/core/redact.h"

#include <QPointer>

namespace client::browser {

bool HandOver::refused(const QString& link) {
    if (!running_) return false;
    refusals_.warning("Connection link refused, a connection window is open: " +
                      redact::url(link.toStdString()));
    return true;
}

bool HandOver::run(const QString& link, const std::function<void()>& then) {
    if (refused(link)) return false;
    // Set before the window starts: asking for the host's approval runs an event loop, in which the page
    // may hand over again.
    running_ = true;
    QPointer<KelvamoorConnection> window;
    try {
        window = KelvamoorConnection::runFor(link);
    } catch (...) {
        running_ = false;
        throw;
    }
    const auto ended = [this, then] {
        if (!running_) return;
        running_ = false;
        Q_EMIT handedBack();
        then();
    };
    connect(window, &KelvamoorConnection::handedBack, this, ended);
    connect(window, &QObject::destroyed, this, ended);
    return true;
}

} // namespace client::browser

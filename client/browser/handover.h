#pragma once
// A view's hand-over of connection links to the connection window, one window at a time: the window is
// modal and the portal is not the user's while it runs, so a further link before it has handed back (a page
// navigating on each key typed, a retry) is refused and logged.

#include "client/browser/refusallog.h"
#include "client/core/clientexport.h"

#include <QObject>
#include <QString>

#include <functional>

namespace client::browser {

class KVMR_CLIENT_EXPORT HandOver : public QObject {
    Q_OBJECT
  public:
    // Whether a window runs for `link`'s view; if so, the link is refused and logged.
    bool refused(const QString& link);
    // Runs a connection window on `link` unless one runs (refused() holds: false); `then` runs once the
    // window has handed back. Throws as KelvamoorConnection::runFor, and `then` does not run.
    bool run(const QString& link, const std::function<void()>& then);
    // Whether a window runs, from its start until it has handed back.
    bool running() const { return running_; }

  Q_SIGNALS:
    // The window has handed back (or is gone), just before `then` runs.
    void handedBack();

  private:
    // From a window's start until it has handed back (or is gone).
    bool running_ = false;
    RefusalLog refusals_;
};

} // namespace client::browser

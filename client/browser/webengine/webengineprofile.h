#pragma once
// An off-the-record profile (nothing the portal stores reaches the disk) with a handler for each
// connection-link scheme. It also keeps the connection link the page last let through, so a handler runs a
// connection only for a navigation of the main frame, never for an image, a frame or a script's fetch.

#include "client/browser/handover.h"

#include <QUrl>
#include <QWebEngineProfile>

namespace client::browser {

class MainWindow;

class KelvamoorWebEngineProfile : public QWebEngineProfile {
    Q_OBJECT
  public:
    explicit KelvamoorWebEngineProfile(MainWindow* parent);

    // The page lets a connection link through for its main frame.
    void allowConnectionLink(const QUrl& url) { allowed_ = url; }
    // Whether `url` is the link let through; it is let through once.
    bool takeConnectionLink(const QUrl& url);
    // The view's hand-over, which its page and handlers share.
    HandOver& handOver() { return handOver_; }

  private:
    QUrl allowed_;
    HandOver handOver_;
};

} // namespace client::browser
